# Writes a help2man include file whose COMMANDS section holds each command's own --help,
# so that the manual page lists every option, not only the top-level help.
# Run with -DQVMORVIK=<the built qvmorvik> -DOUTPUT=<the include file>.
set(text "[COMMANDS]\n")
foreach(command deblock enhance autolevel view info demo)
  execute_process(COMMAND ${QVMORVIK} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${QVMORVIK} ${command} --help failed")
  endif()
  string(REGEX REPLACE "\nRun 'qvmorvik COMMAND --help'[^\n]*\n" "\n" help "${help}")
  # roff: a backslash is written \e, and a line may not start with a dot or an apostrophe.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
