# Checks the installed package as a host application's developer uses it. Run with cmake -P:
#   -DSTEP=install  -DBUILD_DIR=<the project's build tree> -DWORK=<scratch directory>
#   -DSTEP=cmake    -DSOURCE=<examples/minimal-host> -DWORK=... -DCXX=<compiler> -DFLAGS=<flags>
#   -DSTEP=pkgconfig -DSOURCE=... -DWORK=... -DCXX=... -DFLAGS=...
#   -DSTEP=readme   -DREADME=<README.md> -DWORK=... -DCXX=... -DFLAGS=...
# FLAGS are the project's own compiler flags (a sanitizer build's host must be built alike).
# install: `cmake --install` into WORK/prefix. cmake: configure and build the example with
# find_package(zem) against that prefix, then run it. pkgconfig: compile it with the flags
# `pkg-config --cflags --libs zem` gives, then run it. readme: the same with the host program of
# the README's "Using the SDK" section, which must report an accepted proof, records stored and
# presence stopped. A host leaves nothing in its temporary directory.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(PREFIX ${WORK}/prefix)
# The host's own files stay in the scratch directory.
set(ENV{XDG_DATA_HOME} ${WORK}/data)
set(ENV{TMPDIR} ${WORK}/tmp)

# Runs the host program `program`, which must leave its temporary directory empty.
function(runHost program)
  file(REMOVE_RECURSE ${WORK}/tmp)
  file(MAKE_DIRECTORY ${WORK}/tmp)
  run(${program})
  file(GLOB left ${WORK}/tmp/*)
  if(left)
    message(FATAL_ERROR "${program} left behind in its temporary directory: ${left}")
  endif()
  set(RUN_OUTPUT "${RUN_OUTPUT}" PARENT_SCOPE)
endfunction()

# Compiles the single-file host `source` into `program` with the flags pkg-config gives.
function(buildWithPkgConfig source program)
  file(GLOB_RECURSE pcs ${PREFIX}/*/zem.pc)
  list(GET pcs 0 pc)
  get_filename_component(pcdir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run(pkg-config --cflags --libs zem)
  separate_arguments(flags UNIX_COMMAND "${RUN_OUTPUT}")
  run(pkg-config --variable=libdir zem)
  string(STRIP "${RUN_OUTPUT}" libdir)
  separate_arguments(projectFlags UNIX_COMMAND "${FLAGS}")
  run(${CXX} -std=c++20 ${projectFlags} ${source} ${flags} -Wl,-rpath,${libdir} -o ${program})
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(f include/zem/ZemController.h include/zem/platform/Platform.h include/zem/sim/Phone.h
            include/zem/sim/Backend.h)
    if(NOT EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  file(GLOB_RECURSE configs ${PREFIX}/*/zemConfig.cmake)
  file(GLOB_RECURSE pcs ${PREFIX}/*/zem.pc)
  file(GLOB_RECURSE internals ${PREFIX}/*.a ${PREFIX}/*zemSdk/*)
  if(NOT configs OR NOT pcs OR internals)
    message(FATAL_ERROR "package incomplete or with internals: ${configs} ${pcs} ${internals}")
  endif()
elseif(STEP STREQUAL "cmake")
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake-build -G Ninja
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
  runHost(${WORK}/cmake-build/zem_minimal_host)
  message(STATUS "${RUN_OUTPUT}")
elseif(STEP STREQUAL "pkgconfig")
  buildWithPkgConfig(${SOURCE}/main.cpp ${WORK}/pkgconfig-host)
  runHost(${WORK}/pkgconfig-host)
  message(STATUS "${RUN_OUTPUT}")
elseif(STEP STREQUAL "readme")
  # The first C++ block after the section's heading is the host program, as a reader copies it.
  file(READ ${README} text)
  string(FIND "${text}" "\n## Using the SDK\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "${README} has no section \"Using the SDK\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "```cpp\n" begin)
  string(FIND "${text}" "\n```\n" end)
  if(begin LESS 0 OR end LESS begin)
    message(FATAL_ERROR "the section \"Using the SDK\" of ${README} has no C++ block")
  endif()
  math(EXPR begin "${begin} + 7")
  math(EXPR length "${end} + 1 - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} code)
  file(WRITE ${WORK}/readme-host.cpp "${code}")
  buildWithPkgConfig(${WORK}/readme-host.cpp ${WORK}/readme-host)
  runHost(${WORK}/readme-host)
  message(STATUS "${RUN_OUTPUT}")
  if(NOT RUN_OUTPUT MATCHES "stored: [1-9]")
    message(FATAL_ERROR "the README's host stored no record")
  endif()
  if(NOT RUN_OUTPUT MATCHES "proof [0-9]+: accepted")
    message(FATAL_ERROR "the README's host heard no accepted proof")
  endif()
  if(NOT RUN_OUTPUT MATCHES "presence now: scanningNotStarted")
    message(FATAL_ERROR "the README's host does not read presence stopped")
  endif()
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
