# Writes a man page from a tool's --help, so the two never disagree.
# cmake -DTOOL=path -DNAME=name -DSUMMARY=text -DSEE_ALSO=text -DVERSION=x -DOUT=file -P ManPage.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help ended with ${result}")
endif()
# roff: a backslash is written \e, and a line may not start with "." or "'".
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX MATCH "^usage: [^\n]*" synopsis "${help}")
string(REGEX REPLACE "^usage: " "" synopsis "${synopsis}")
string(REGEX REPLACE "^usage: [^\n]*\n" "" body "${help}")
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
