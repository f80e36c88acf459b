# Windows libraries that are not among Windows' known libraries are linked through delay-load
# import libraries: the program then loads each at its first call (from the system folder, see
# src/platform/win32/library_search.cpp) instead of before main, when Windows would look in
# the executable's own folder first. Each is made at configure time from the toolchain's own
# import library: every function it names, loaded late.
#   nurvo_delay_load_libraries(OUT_VAR name...)   OUT_VAR: the paths of the libraries to link
find_program(NURVO_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

function(nurvo_delay_load_libraries out_var)
    set(folder ${CMAKE_BINARY_DIR}/delay_load)
    file(MAKE_DIRECTORY ${folder})
    set(libraries)
    foreach(name ${ARGN})
        find_library(NURVO_IMPORT_LIB_${name} NAMES ${name} REQUIRED NO_CACHE)
        set(import_lib ${NURVO_IMPORT_LIB_${name}})
        set(delay_lib ${folder}/lib${name}_delay.a)
        if(NOT EXISTS ${delay_lib} OR ${import_lib} IS_NEWER_THAN ${delay_lib})
            execute_process(COMMAND ${CMAKE_NM} -g ${import_lib}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
            # A function has an import slot (__imp_X) and a call thunk (X); a slot without a
            # thunk is data, which cannot be loaded late and is marked as such.
            string(REGEX MATCHALL "[IT] [A-Za-z0-9_@?$]+" entries "${symbols}")
            set(slots)
            set(thunks)
            foreach(entry ${entries})
                string(SUBSTRING "${entry}" 2 -1 symbol)
                if(entry MATCHES "^I __imp_")
                    string(SUBSTRING "${symbol}" 6 -1 symbol)
                    list(APPEND slots ${symbol})
                elseif(entry MATCHES "^T ")
                    list(APPEND thunks ${symbol})
                endif()
            endforeach()
            list(REMOVE_DUPLICATES slots)
            set(def "LIBRARY ${name}.dll\nEXPORTS\n")
            foreach(symbol ${slots})
                if(symbol IN_LIST thunks)
                    string(APPEND def "${symbol}\n")
                else()
                    string(APPEND def "${symbol} DATA\n")
                endif()
            endforeach()
            file(WRITE ${folder}/${name}.def "${def}")
            execute_process(COMMAND ${NURVO_DLLTOOL} --input-def ${folder}/${name}.def
                    --output-delaylib ${delay_lib}
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
        list(APPEND libraries ${delay_lib})
    endforeach()
    set(${out_var} ${libraries} PARENT_SCOPE)
endfunction()
