# Runs in the staging tree before CPack makes the packages. Programs installed
# into /usr find the library in the system's library folder: the run path
# some of them carry for installs into other prefixes is removed (Debian
# allows run paths only for private libraries).
file(GLOB_RECURSE programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(p ${programs})
  file(RPATH_REMOVE FILE "${p}")
endforeach()
