# The build's identity, fixed when the tree is configured: the date in the
# form of the compiler's __DATE__ ("Dec  7 2026") and the source's short
# revision (seven hexadecimal digits) from git, or "outside-git" when the
# sources are not a git checkout git can read (a tarball, or a worktree whose
# .git file names a folder the build root does not have). The tree is
# configured again when HEAD or its branch moves, so every commit builds
# with an identity of its own.
#
# As a script (cmake -DKX3_IDENTITY_OF=FOLDER -P BuildIdentity.cmake) it
# prints "date: ..." and "revision: ..." for that folder.

function(kx_build_identity source_dir date_var revision_var)
  string(TIMESTAMP month "%b")
  string(TIMESTAMP day "%d")
  string(TIMESTAMP year "%Y")
  string(REGEX REPLACE "^0" " " day "${day}")
  set(${date_var} "${month} ${day} ${year}" PARENT_SCOPE)

  set(revision "outside-git")
  find_program(KX3_GIT git)
  if(KX3_GIT)
    execute_process(COMMAND ${KX3_GIT} -C ${source_dir} rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE out RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND out MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${out}" 0 7 revision)
      # What moves when a commit is made or checked out: HEAD, the branch it
      # names, and the packed refs a branch may live in.
      set(watched HEAD packed-refs)
      execute_process(COMMAND ${KX3_GIT} -C ${source_dir} symbolic-ref -q HEAD
                      OUTPUT_VARIABLE branch RESULT_VARIABLE detached ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT detached AND branch)
        list(APPEND watched ${branch})
      endif()
      foreach(what IN LISTS watched)
        execute_process(COMMAND ${KX3_GIT} -C ${source_dir} rev-parse --path-format=absolute --git-path ${what}
                        OUTPUT_VARIABLE path RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT failed AND EXISTS "${path}" AND NOT CMAKE_SCRIPT_MODE_FILE)
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        endif()
      endforeach()
    endif()
  endif()
  set(${revision_var} "${revision}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KX3_IDENTITY_OF)
  kx_build_identity("${KX3_IDENTITY_OF}" date revision)
  message("date: ${date}")
  message("revision: ${revision}")
endif()
