# script tests of the tools: filled below
