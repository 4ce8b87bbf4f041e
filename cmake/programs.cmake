# cephlink_program(NAME [WIN32] SOURCES...): one of our Windows programs. They
# enter at wmain or wWinMain, which mingw links only with -municode, and
# include the program's headers by folder ("platform/Handles.h").
function(cephlink_program name)
  add_executable(${name} ${ARGN})
  target_link_options(${name} PRIVATE -municode)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
