# Runs the demo headless with a fault that fails every attempt at the EF64 checksum: the run
# must end in FAIL and standard error must name the failing command and its cause, once per
# attempt.
execute_process(COMMAND ${DEMO} --headless --fault CHECKSUM_EF64_MAIN:always --png ${PNG}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 1)
  message(FATAL_ERROR "the headless demo exited with ${result}, not 1 (no PASS)")
endif()
if(NOT output MATCHES "Updat FW\\.\\.\\.\\. FAIL !!")
  message(FATAL_ERROR "the activity log shows no FAIL")
endif()
string(REGEX MATCHALL "parvo\\.[a-z]+: [^\n]*" diagnostics "${errors}")
set(attempt "parvo.transport: ISP_CMD_CHECKSUM_EF64_MAIN failed on /sim/disk2, attempt")
set(cause "the host reported a transport error: host status 0x07 (DID_ERROR)")
set(expected "${attempt} 1: ${cause}" "${attempt} 2: ${cause}" "${attempt} 3: ${cause}")
if(NOT diagnostics STREQUAL expected)
  message(FATAL_ERROR "diagnostic lines:\n${diagnostics}\nexpected:\n${expected}")
endif()
