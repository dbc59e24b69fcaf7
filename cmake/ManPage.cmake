# Writes a man page from a tool's --help, so the two never disagree: the
# usage lines are the SYNOPSIS, the text up to the first heading the
# DESCRIPTION, and every heading of the help ("Commands:", "Environment:",
# "Exit status:", ...) a section of its own (COMMANDS, ENVIRONMENT, ...).
# cmake -DTOOL=path -DNAME=name -DSUMMARY=text -DSEE_ALSO=text -DVERSION=x -DOUT=file -P ManPage.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help ended with ${result}")
endif()
# roff: a backslash is written \e, and a line may not start with "." or "'".
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
# The usage line and the lines that go on with it (indented to its text).
string(REGEX MATCH "^usage: [^\n]*(\n       [^\n]*)*" synopsis "${help}")
string(LENGTH "${synopsis}" synopsis_length)
string(SUBSTRING "${help}" ${synopsis_length} -1 body)
string(REGEX REPLACE "^\n" "" body "${body}")
string(REGEX REPLACE "^usage: " "" synopsis "${synopsis}")
string(REGEX REPLACE "\n       " "\n" synopsis "${synopsis}")
# Headings: a line of its own, a capital first, ending in ":".
string(REGEX MATCHALL "(^|\n)[A-Z][A-Za-z ]*:\n" headings "${body}")
foreach(heading IN LISTS headings)
  string(STRIP "${heading}" name)
  string(REGEX REPLACE ":$" "" name "${name}")
  string(TOUPPER "${name}" section)
  string(REPLACE "\n${name}:\n" "\n.fi\n.SH ${section}\n.nf\n" body "${body}")
endforeach()
string(TOUPPER "${NAME}" title)
file(WRITE ${OUT} ".\\\" Made from ${NAME} --help at build time; edit the help text, not this file.
.TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH SYNOPSIS
.nf
${synopsis}
.fi
.SH DESCRIPTION
.nf
${body}.fi
.SH SEE ALSO
${SEE_ALSO}
")
