# The plug-in is the pad's client only: none of the device program's code
# (its LCD, pen, window or server end of the link) is linked into it.
execute_process(COMMAND nm -C ${LIBRARY} OUTPUT_VARIABLE symbols ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()
# Without its symbol table nothing could be told apart: the client must show.
if(NOT symbols MATCHES "Vorn::Platform::Pad::CreateDeviceClient")
  message(FATAL_ERROR "${LIBRARY} has no symbol table to check (stripped?)")
endif()
string(REGEX MATCHALL "[^\n]*(VirtualPad|VirtualSigPlus|LcdFramebuffer|PadDeviceServer|CreateVirtualPadInstance)[^\n]*"
       device "${symbols}")
if(device)
  list(LENGTH device n)
  list(SUBLIST device 0 10 some)
  string(REPLACE ";" "\n" some "${some}")
  message(FATAL_ERROR "${n} pad device symbols in the plug-in, e.g.:\n${some}")
endif()
