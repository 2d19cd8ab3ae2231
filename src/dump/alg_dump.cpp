#include "algchain.h"

namespace {

// Dumps are not implemented in this library; every hook lands here.
void dump_nothing() {}

__attribute__((destructor)) void dump_at_unload()
{
    dump_nothing();
}

}  // namespace

extern "C" {

ALG_EXPORT void module_dump_init(void)
{
    dump_nothing();
}

ALG_EXPORT void module_dump_close(void)
{
    dump_nothing();
}

ALG_EXPORT void module_dump_input(const void *, uint32_t)
{
    dump_nothing();
}

ALG_EXPORT void module_dump_output(const void *, uint32_t)
{
    dump_nothing();
}

ALG_EXPORT void set_alg_dump_switch(bool)
{
    dump_nothing();
}

ALG_EXPORT void dump_alg_cfg(const alg_cfg *)
{
    dump_nothing();
}

}  // extern "C"
