/* Compiled as strict C11: the public header must be valid C and keep the
 * ABI layout there as well. */
#include <stddef.h>

#include "algchain.h"

/* A mismatch stops the build, so these checks need no test run. The numbers assume 8-byte
   pointers. */
_Static_assert(sizeof(alg_cfg) == 32, "alg_cfg");
_Static_assert(sizeof(alg_module_cfg) == 64, "alg_module_cfg");
_Static_assert(sizeof(alg_buffer) == 24 && offsetof(alg_buffer, data) == 16, "alg_buffer");
/* The 32-byte cfg fills bytes 12 to 43, leaving four bytes up to 48. */
_Static_assert(sizeof(alg_buffer_slot) == 48 && offsetof(alg_buffer_slot, cfg) == 12,
               "alg_buffer_slot");
_Static_assert(offsetof(alg_handle, reverse_process) == 24, "alg_handle");
_Static_assert(sizeof(alg_descriptor) == 40 && offsetof(alg_descriptor, name) == 24,
               "alg_descriptor");
/* config_by_index begins 12 bytes before the end of the struct. */
_Static_assert(sizeof(alg_chain_cfg) == 504 && offsetof(alg_chain_cfg, config_by_index) == 492,
               "alg_chain_cfg");
_Static_assert(sizeof(alg_lib_ref) == 16, "alg_lib_ref");
_Static_assert(offsetof(alg_lib_info, lib_array) == 808, "alg_lib_info");
_Static_assert(sizeof(alg_lib_entry) == 264, "alg_lib_entry");
_Static_assert(sizeof(alg_pre_module) == 48 && offsetof(alg_pre_module, name) == 40,
               "alg_pre_module");
_Static_assert(sizeof(audio_utils_ops) == 44 * sizeof(void *), "audio_utils_ops");
_Static_assert(sizeof(xml_cursor) == 48, "xml_cursor");
/* Modules receive commands as plain numbers, so changing a value would break libraries already
   built against the header. */
_Static_assert(ALG_CMD_INIT == 0 && ALG_CMD_START == 2 && ALG_CMD_STOP == 3 &&
                   ALG_CMD_SET_PARAMETERS == 6 && ALG_CMD_GET_PARAMETERS == 7 &&
                   ALG_CMD_SET_CONFIG == 8 && ALG_CMD_SET_RCONFIG == 9,
               "command codes");

/* The separate prototype keeps compilers that warn about undeclared external functions quiet. */
int header_c11_check_anchor(void);
int header_c11_check_anchor(void)
{
    return (int)sizeof(alg_chain_cfg);
}
