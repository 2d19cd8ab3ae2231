# The voice module's tests, where the module is built.
if(TARGET alg_voice)
  include(${CMAKE_SOURCE_DIR}/modules/voice/tests.cmake)
endif()
