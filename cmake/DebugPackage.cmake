# CPack post-build script: mends the debug-symbols package that CPack 3.25
# writes next to the package. Its md5sums name each file by its absolute path
# in CPack's staging folder instead of its path in the package, and it has no
# documentation folder; as dh_strip does, that folder becomes a link to the
# main package's, whose copyright and changelog then cover it.
foreach(ddeb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT ddeb MATCHES "\\.ddeb$")
        continue()
    endif()
    set(tree ${ddeb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb -R ${ddeb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym
        SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(FILTER files EXCLUDE REGEX "^usr/share/doc/")
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
        file(MD5 ${tree}/${file} sum)
        string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${ddeb}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
