# The C HAL example, end to end on the pack's gain module: -6.0206 dB halves
# the forward samples, the reverse direction passes through.
if(TARGET alg_gain)
  add_test(NAME hal_demo COMMAND hal_demo $<TARGET_FILE:alg_gain>)
  set_tests_properties(hal_demo PROPERTIES
    ENVIRONMENT "LD_LIBRARY_PATH=${ALGCHAIN_TEST_LD_PATH}"
    PASS_REGULAR_EXPRESSION "alg_chain_init: 0\nout size: 3840 bytes, reverse out size: 3840 bytes\nset gain_db=-6.0206: 0\nget gain_db: 0 \"gain_db=-6.0206\"\nforward period 0: 3840 bytes, last sample 5000\nreverse period 0: 3840 bytes, last sample 10000\nforward period 1: 3840 bytes, last sample 5000\n")
endif()
