# The channel manifest: channels.json is the one place where channel names are listed. Its C++ table
# is generated into the build tree at build time and compiled into the core; the front end's copy
# comes from the same generator (format "json").
find_program(QM_NODE node REQUIRED)
set(QM_CHANNELS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/channels.json)
set(QM_CHANNELS_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate_channels.mjs)
set(QM_CHANNELS_TABLE ${CMAKE_BINARY_DIR}/generated/contract/channels_table.cpp)
add_custom_command(
  OUTPUT ${QM_CHANNELS_TABLE}
  COMMAND ${QM_NODE} ${QM_CHANNELS_GENERATOR} cpp ${QM_CHANNELS_SOURCE} ${QM_CHANNELS_TABLE}
  DEPENDS ${QM_CHANNELS_SOURCE} ${QM_CHANNELS_GENERATOR}
  COMMENT "Generating the channel table from channels.json"
  VERBATIM)
target_sources(qm_core PRIVATE ${QM_CHANNELS_TABLE})
