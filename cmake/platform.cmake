# The platform libraries the library is built against, chosen by
# ALGCHAIN_PLATFORM:
#   standin  the workstation stand-ins of platform/ (the default);
#   device   the device's own logger, parameter-string and bounds-checking
#            libraries, linked by name, with their headers from
#            ALGCHAIN_DEVICE_INCLUDE_DIRS (and the libraries from
#            ALGCHAIN_DEVICE_LIBRARY_DIRS when the toolchain does not find them).
# Either way the library links the three targets algchain_platform_log,
# algchain_platform_strparms and algchain_platform_securec.
set(ALGCHAIN_PLATFORM standin CACHE STRING "Platform libraries: standin or device")
set_property(CACHE ALGCHAIN_PLATFORM PROPERTY STRINGS standin device)

foreach(kind log strparms securec)
  add_library(algchain_platform_${kind} INTERFACE)
endforeach()

if(ALGCHAIN_PLATFORM STREQUAL "standin")
  add_subdirectory(${CMAKE_SOURCE_DIR}/platform/hilog)
  add_subdirectory(${CMAKE_SOURCE_DIR}/platform/osal)
  add_subdirectory(${CMAKE_SOURCE_DIR}/platform/securec)
  add_subdirectory(${CMAKE_SOURCE_DIR}/platform/xml_parser)
  target_link_libraries(algchain_platform_log INTERFACE hilog)
  target_link_libraries(algchain_platform_strparms INTERFACE osalbase)
  target_link_libraries(algchain_platform_securec INTERFACE securec)
elseif(ALGCHAIN_PLATFORM STREQUAL "device")
  set(ALGCHAIN_DEVICE_INCLUDE_DIRS "" CACHE STRING
    "Folders of the device's logger, parameter-string and bounds-checking headers")
  set(ALGCHAIN_DEVICE_LIBRARY_DIRS "" CACHE STRING "Folders of the device's libraries")
  set(ALGCHAIN_DEVICE_LOG_LIB hilog CACHE STRING "The device's logger (-l name)")
  set(ALGCHAIN_DEVICE_STRPARMS_LIB osalbase.z CACHE STRING
    "The device's parameter-string library (-l name)")
  set(ALGCHAIN_DEVICE_SECUREC_LIB sec_shared.z CACHE STRING
    "The device's bounds-checking library (-l name)")
  foreach(kind log strparms securec)
    string(TOUPPER ${kind} upper)
    target_link_libraries(algchain_platform_${kind} INTERFACE ${ALGCHAIN_DEVICE_${upper}_LIB})
    target_include_directories(algchain_platform_${kind} SYSTEM INTERFACE
      ${ALGCHAIN_DEVICE_INCLUDE_DIRS})
    target_link_directories(algchain_platform_${kind} INTERFACE ${ALGCHAIN_DEVICE_LIBRARY_DIRS})
  endforeach()
else()
  message(FATAL_ERROR "ALGCHAIN_PLATFORM must be standin or device")
endif()
