# Embeds the payload in a program: the files as RCDATA resources, and the main
# program as the setup archive appended after linking. The payload build
# (setup/payload/CMakeLists.txt) names its outputs in VANTREL_PAYLOAD_RC,
# VANTREL_PAYLOAD_STAMP and VANTREL_PAYLOAD_MAIN_PROGRAM.
#   vantrel_embed_payload(target)
function(vantrel_embed_payload target)
    target_sources(${target} PRIVATE ${VANTREL_PAYLOAD_RC})
    # The resource compiler does not report the payload files it reads, and the
    # archive is appended after linking: a new payload must relink the program.
    set_source_files_properties(${VANTREL_PAYLOAD_RC} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${VANTREL_PAYLOAD_STAMP})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VANTREL_PAYLOAD_STAMP})
    target_link_libraries(${target} PRIVATE vantrel_payload)
    add_dependencies(${target} payload_build)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${VANTREL_HOST_BIN}/vantrel-pack append $<TARGET_FILE:${target}> ${VANTREL_PAYLOAD_MAIN_PROGRAM}
        COMMENT "Appending the setup archive to ${target}"
        VERBATIM)
endfunction()
