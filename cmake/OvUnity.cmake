# Unity build: the C++ sources of each library and program are compiled in
# batches of OV_UNITY_BATCH_SIZE, each batch one generated file that
# includes its sources. The batch files name their sources by paths
# relative to themselves, so that the objects (whose __FILE__ strings and
# debug paths come from those names) are the same in every checkout and a
# clone in another folder reuses the compiler cache. A source marked
# SKIP_UNITY_BUILD_INCLUSION in its folder is compiled on its own.

# ov_unity_batches(<target>)
function(ov_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(unity_dir "${binary_dir}/${target}_unity")
  set(batchable "")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.(cpp|cxx|cc)$" OR src MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(skip "${abs}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT skip)
      list(APPEND batchable "${abs}")
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()

  set(index 0)
  set(in_batch 0)
  set(content "")
  set(batch_files "")
  foreach(abs IN LISTS batchable)
    file(RELATIVE_PATH rel "${unity_dir}" "${abs}")
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL OV_UNITY_BATCH_SIZE)
      file(CONFIGURE OUTPUT "${unity_dir}/unity_${index}.cxx" CONTENT "${content}" @ONLY)
      list(APPEND batch_files "${unity_dir}/unity_${index}.cxx")
      math(EXPR index "${index} + 1")
      set(in_batch 0)
      set(content "")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT "${unity_dir}/unity_${index}.cxx" CONTENT "${content}" @ONLY)
    list(APPEND batch_files "${unity_dir}/unity_${index}.cxx")
  endif()
  # The batched sources stay in the target (and in the IDE) without being
  # compiled themselves.
  set_source_files_properties(${batchable} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch_files})
endfunction()

# ov_unity_build_all(<folder>): batches every library and program defined
# in the folder and below it.
function(ov_unity_build_all dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" AND NOT imported)
      ov_unity_batches(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    ov_unity_build_all("${sub}")
  endforeach()
endfunction()
