# A C program linked with libalgchain.so: results, and the log line on stderr.
add_executable(c_api_check c_api/c_api_check.c)
target_link_libraries(c_api_check PRIVATE algchain)
set_target_properties(c_api_check PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
add_test(NAME c_api_check COMMAND c_api_check)
set_tests_properties(c_api_check PROPERTIES
  ENVIRONMENT "HILOG_LEVEL=E"
  PASS_REGULAR_EXPRESSION "E 0xD002560/alg_config: \\[get_channel_count:[0-9]+\\]: channel_mask 0x00000002 error")
add_test(NAME c_api_results COMMAND c_api_check)
set_tests_properties(c_api_results PROPERTIES PASS_REGULAR_EXPRESSION "results as documented")
