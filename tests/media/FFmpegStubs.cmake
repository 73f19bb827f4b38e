# Stand-ins for the FFmpeg libraries that the binding's tests load by file
# name from folders under ffstubs/ (never from the system's path):
#   one/     libavutil only
#   rest/    the four other libraries
#   broken/  a libavformat without av_read_frame
#   later/   a libavutil of the next major
# They have no SONAME, so they never stand in for the system's libraries
# loaded by name in the same process.
set(ov_ff_stub_dir ${CMAKE_CURRENT_BINARY_DIR}/ffstubs)
function(ov_ff_stub lib major_macro folder)
  set(target ffstub_${folder}_${lib})
  add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/ffstub.cpp)
  target_compile_definitions(${target} PRIVATE OV_STUB_${lib}=1 ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src
                             $<TARGET_PROPERTY:media,INTERFACE_INCLUDE_DIRECTORIES>)
  # The file name carries the major the build's headers name.
  file(STRINGS ${ov_ff_version_header_${lib}} line REGEX "#define ${major_macro} +[0-9]+")
  string(REGEX MATCH "[0-9]+$" major "${line}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${lib} PREFIX lib SUFFIX .so.${major} NO_SONAME ON
                        LIBRARY_OUTPUT_DIRECTORY ${ov_ff_stub_dir}/${folder})
  add_dependencies(media_tests ${target})
endfunction()

find_package(PkgConfig REQUIRED)
pkg_get_variable(ov_ff_include libavutil includedir)
foreach(lib avutil avcodec avformat swscale swresample)
  if(EXISTS ${ov_ff_include}/lib${lib}/version_major.h)
    set(ov_ff_version_header_${lib} ${ov_ff_include}/lib${lib}/version_major.h)
  else()
    set(ov_ff_version_header_${lib} ${ov_ff_include}/lib${lib}/version.h)
  endif()
endforeach()

ov_ff_stub(avutil LIBAVUTIL_VERSION_MAJOR one)
ov_ff_stub(swscale LIBSWSCALE_VERSION_MAJOR rest)
ov_ff_stub(swresample LIBSWRESAMPLE_VERSION_MAJOR rest)
ov_ff_stub(avcodec LIBAVCODEC_VERSION_MAJOR rest)
ov_ff_stub(avformat LIBAVFORMAT_VERSION_MAJOR rest)
ov_ff_stub(avformat LIBAVFORMAT_VERSION_MAJOR broken av_read_frame=av_read_frame_left_out)
ov_ff_stub(avutil LIBAVUTIL_VERSION_MAJOR later OV_STUB_MAJOR_SHIFT=1)
target_compile_definitions(media_tests PRIVATE OV_FF_STUB_DIR="${ov_ff_stub_dir}")
