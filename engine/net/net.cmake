# vexa_net: encrypted UDP transport, reliable channel, network manager,
# messages, replication, RPCs and the network CPU profiler. libsodium stays
# private to this target.
add_library(vexa_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/net_profiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reliable_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rpc_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_stack.cpp)
target_link_libraries(vexa_net
  PUBLIC vexa_options vexa_core vexa_ecs
  PRIVATE PkgConfig::SODIUM)
