/*
 * A library named like the XML utility that lacks its entry symbol. When
 * the process exports xml_noentry_event, it is told of every load (1) and
 * unload (0) of this library.
 */
void xml_noentry_event(int loaded) __attribute__((weak));

__attribute__((visibility("default"))) int audio_utils_lib_version = 0;

__attribute__((constructor)) static void noentry_loaded(void)
{
    if (xml_noentry_event != 0) {
        xml_noentry_event(1);
    }
}

__attribute__((destructor)) static void noentry_unloaded(void)
{
    if (xml_noentry_event != 0) {
        xml_noentry_event(0);
    }
}
