# Fails when a module includes a platform library's header outside the code that owns it.
# Platform libraries belong to platform/; the renderer may use GL and the Open Connect server Asio.
# Tests, benchmarks and fuzzers may include what they exercise.
#   cmake -DSOURCE_DIR=<tree> -P check-platform-includes.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# Each library: its name, then regular expressions matching the include paths of its headers.
set(libraries SDL GL EGL Asio FFmpeg libpng libjpeg libheif Cairo ENet libpq V4L2 OpenSSL)
set(SDL_headers "^SDL[^/]*\\.h$" "^SDL2/")
set(GL_headers "^epoxy/gl" "^GL/" "^GLES[0-9]*/" "^glad/")
set(EGL_headers "^EGL/" "^epoxy/egl")
set(Asio_headers "^asio\\.hpp$" "^asio/" "^boost/asio")
set(FFmpeg_headers "^libav[a-z]*/" "^libsw[a-z]*/" "^libpostproc/")
set(libpng_headers "^png\\.h$" "^pngconf\\.h$" "^libpng[0-9]*/")
set(libjpeg_headers "^jpeglib\\.h$" "^jerror\\.h$" "^jconfig\\.h$" "^jmorecfg\\.h$" "^turbojpeg\\.h$")
set(libheif_headers "^libheif/")
set(Cairo_headers "^cairo[^/]*\\.h$" "^cairo/")
set(ENet_headers "^enet/")
set(libpq_headers "^libpq-fe\\.h$" "^libpq/" "^postgresql/")
set(V4L2_headers "^libv4l[a-z0-9]*\\.h$" "^linux/videodev2\\.h$")
set(OpenSSL_headers "^openssl/")

# Where a library is allowed besides platform/: path regular expression, library.
set(allowed
  "^DuneloftPro/renderer/" GL
  "^KestruneLaunchMonitorIO/OpenConnectTCP" Asio)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.cc ${SOURCE_DIR}/*.cpp)

# Build trees inside the source tree are not sources.
set(skip_roots platform tests bench fuzz scripts cmake docs resources .git .ci)
file(GLOB top_dirs LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(d IN LISTS top_dirs)
  if(EXISTS ${SOURCE_DIR}/${d}/CMakeCache.txt)
    list(APPEND skip_roots ${d})
  endif()
endforeach()

set(violations "")
set(scanned 0)
foreach(rel IN LISTS sources)
  string(REGEX MATCH "^[^/]+" root "${rel}")
  if(root IN_LIST skip_roots OR rel STREQUAL root)
    continue()
  endif()
  math(EXPR scanned "${scanned} + 1")
  file(STRINGS ${SOURCE_DIR}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(lineno 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
    foreach(lib IN LISTS libraries)
      set(hit FALSE)
      foreach(pattern IN LISTS ${lib}_headers)
        if(header MATCHES "${pattern}")
          set(hit TRUE)
        endif()
      endforeach()
      if(NOT hit)
        continue()
      endif()
      set(permitted FALSE)
      list(LENGTH allowed n)
      math(EXPR last "${n} - 1")
      foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET allowed ${i} where)
        list(GET allowed ${j} who)
        if(rel MATCHES "${where}" AND who STREQUAL lib)
          set(permitted TRUE)
        endif()
      endforeach()
      if(NOT permitted)
        list(APPEND violations "${rel}: includes <${header}> (${lib}), which only platform/ may use")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Platform headers included outside platform/:\n  ${text}")
endif()
message(STATUS "${scanned} module sources include no platform header they may not")
