# cmake -DSRC=<src folder> -P CheckJsonReader.cmake
# One reader of JSON text: every document is parsed by read_json
# (core/text/json_limits.h), within its depth limit, never by nlohmann's own
# entries (parse, accept, sax_parse, the binary forms, the "_json" literal,
# extraction from a stream in a unit that uses JSON), nor by Qt's
# (QJsonDocument::fromJson). tests/data/json_reader holds a unit that parses
# in each of these ways, which the check must refuse.
include(${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake)
pellora_scan_sources(${SRC} failures ${SRC}/core/text/json_limits.h
    "[jJ][sS][oO][nN][A-Za-z0-9_]*(<[^>]*>)?::(parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)[ \t]*\\("
    "\"_json"
    "nlohmann::detail::(parser|json_sax_dom)"
    "json:(^|[^A-Za-z0-9_])(in|is|input|stream|[a-z_]+_stream)[ \t]*>>[ \t]*[A-Za-z_]"
    "QJsonDocument::fromJson[ \t]*\\(")
if(failures)
  message(FATAL_ERROR "JSON parsed past the one reader (core/text/json_limits.h):${failures}")
endif()
