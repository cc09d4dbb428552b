# The fuzzers: each built from <name>_fuzzer.cpp and linked with fuzz_libs_<name>, with its
# seeds in corpus/<name>/ and, when there is one, a dictionary <name>.dict.
set(TREVLIN_FUZZERS process_command record_reader lk_frame_reader bluetooth_le plist json widget_records crash_log macho_image
    crash_record pen_data_index pen_rpc_channel pen_storage settings_answer
    image_decode air_frame cookie_answer)
set(fuzz_libs_process_command connection)
set(fuzz_libs_record_reader record_codec)
set(fuzz_libs_lk_frame_reader connection)
set(fuzz_libs_bluetooth_le connection)
set(fuzz_libs_plist platform)
set(fuzz_libs_json json)
set(fuzz_libs_widget_records widget)
set(fuzz_libs_crash_log analytics)
set(fuzz_libs_macho_image analytics)
set(fuzz_libs_crash_record Faultline)
set(fuzz_libs_pen_data_index NWKestrelManager)
set(fuzz_libs_pen_rpc_channel NWKestrelManager)
set(fuzz_libs_pen_storage quill)
# libcurl judges the URLs handed out, as it parses them when it fetches them.
set(fuzz_libs_settings_answer Faultline curl)
set(fuzz_libs_image_decode platform)
set(fuzz_libs_air_frame platform)
set(fuzz_libs_cookie_answer analytics)
