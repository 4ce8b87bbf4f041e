# cephlink_program(NAME [WIN32] SOURCES...): one of our Windows programs. They
# enter at wmain or wWinMain, which mingw links only with -municode. A program
# sees the program's headers through the folder libraries it links
# (src/CMakeLists.txt), never through one root at src/. Terminal-server
# aware: on a terminal server, where many clinics run the host, Windows then
# redirects none of the program's Windows-folder and INI-file calls.
function(cephlink_program name)
  add_executable(${name} ${ARGN})
  target_link_options(${name} PRIVATE -municode -Wl,--tsaware)
endfunction()

# cephlink_platform_headers(NAME): the platform folder's headers alone, for a
# program that uses its header-only owners and links none of the program.
function(cephlink_platform_headers name)
  target_include_directories(${name} PRIVATE
    $<TARGET_PROPERTY:cephlink_platform,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
