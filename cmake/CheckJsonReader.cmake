# cmake -DSRC=<src folder> -P CheckJsonReader.cmake
# One reader of JSON text: every document is parsed by read_json
# (core/text/json_limits.h), within its depth limit, never by nlohmann's own
# entries (parse, accept, sax_parse, the binary forms, the "_json" literal,
# extraction from a stream).
set(patterns
    "[jJ][sS][oO][nN][A-Za-z0-9_]*(<[^>]*>)?::(parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)[ \t]*\\("
    "\"_json"
    "nlohmann::detail::(parser|json_sax_dom)")
# Extraction from a stream, in units that use JSON at all.
set(stream_pattern "(^|[^A-Za-z0-9_])(in|is|input|stream|[a-z_]+_stream)[ \t]*>>[ \t]*[A-Za-z_]")
set(reader ${SRC}/core/text/json_limits.h)
file(GLOB_RECURSE files ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.c ${SRC}/*.inc)
set(failures "")
foreach(file IN LISTS files)
  if(file STREQUAL reader)
    continue()
  endif()
  set(checked ${patterns})
  file(READ ${file} content)
  if(content MATCHES "[jJ][sS][oO][nN]")
    list(APPEND checked "${stream_pattern}")
  endif()
  foreach(pattern IN LISTS checked)
    file(STRINGS ${file} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name ${SRC} ${file})
      string(STRIP "${line}" line)
      string(APPEND failures "\n  ${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "JSON parsed past the one reader (core/text/json_limits.h):${failures}")
endif()
