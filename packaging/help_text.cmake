# kelmora_help_text(TARGET PAGE): the --help text of TARGET comes from its
# manual page. PAGE is the page's scdoc source in packaging/man/; the build
# turns it into help/<TARGET>_help.h (namespace kelmora::help: kText, and
# kCommands for the entries of a COMMANDS section), which TARGET includes as
# "<TARGET>_help.h". The same source becomes the installed page
# (packaging/CMakeLists.txt), so the two say the same.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELMORA_MAN_DIR ${CMAKE_CURRENT_LIST_DIR}/man)

function(kelmora_help_text target page)
  set(source ${KELMORA_MAN_DIR}/${page})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/help)
  set(out ${dir}/${target}_help.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND Python3::Interpreter ${KELMORA_MAN_DIR}/scd_help.py ${source} ${out}
    DEPENDS ${source} ${KELMORA_MAN_DIR}/scd_help.py
    COMMENT "Help text of ${target} from ${page}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
