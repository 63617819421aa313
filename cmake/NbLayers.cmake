# The layers of our libraries, from the lowest up: the one place that says which library may
# link which. A library links only libraries listed before it, so the graph has no cycle and no
# lower layer reaches into a higher one. A new library takes its place here; the comments group
# the list into the layers of the system.
set(NB_LAYERS
  # The operating-system layer.
  nbos
  tsos
  # The generic framework, lower half.
  nbgstrings
  nbgcore
  nbgutil
  nbgparms
  nbgthreads
  # The procedural crypto library, its default providers, the PKI library.
  tscrypto
  tscpdef
  tspki
  tspki_testsupport
  # Protocol values, Unicode strings and the keyword registry.
  nimbrasedesbase
  nimbrai18n
  keywords
  nimbrasedes
  # The generic framework, upper half: crypto facade, validators, XML documents, access
  # control, credential files.
  nbgcrypto
  nbgvalidators
  nbgxml
  nbgaccesscontrol
  nbgcredfiles
  # The data records.
  records
  # The vault protocol client.
  qelglbl
  qelglblserv
  # The authentication methods other than the password exchange, below the logon exchange.
  qeluiauth
  qelglbllogon
  qelglbltransfer
  # The file-content checks of the vault service layer.
  contentcheck
  # The session layer's local TLS tunnel, below the agent that runs it.
  nbstunnel
  # The session layer: agent, vaults, sessions and connections.
  nbsagent
  # The metadata caches of a session.
  nbscaches
  # The client infrastructure that starts and ends the session layer.
  nbclient
  # The request stubs of the vault services.
  nbsservices
  # The vault service operations.
  nbsoperations
  # The recovery behaviours the executers walk, below them.
  nbsrecovery
  # The operation executers.
  nbsexecuters
  # The session transactions manager, and the client session with its local bridge over it.
  nbstransactions
  nbclientsession
  # The programs: the vault emulator, dorix, quillset; the session layer's test harness, which
  # runs the agent against emulators.
  vaultemucore
  nbsharness
  dorixlib
  # The result value formatters and printers, over the command language.
  dorixprinters
  # The command executors, over the printers and the client session.
  dorixexecutors
  quillsetlib
)

# nb_layer_violations(OUT LAYERS <list> LIBRARY <name> LINKS <list>)
# Sets OUT to the messages for LIBRARY: not placed in LAYERS, or linking a library of LAYERS that
# is not below it. LINKS that are not in LAYERS (OpenSSL::Crypto, Threads::Threads...) are not
# ours and are skipped. Works in script mode too, so a test can feed it a graph.
function(nb_layer_violations out)
  cmake_parse_arguments(ARG "" "LIBRARY" "LAYERS;LINKS" ${ARGN})
  set(messages)
  list(FIND ARG_LAYERS "${ARG_LIBRARY}" own)
  if(own EQUAL -1)
    list(APPEND messages
         "library ${ARG_LIBRARY} has no layer: add it to NB_LAYERS in cmake/NbLayers.cmake")
  else()
    foreach(link IN LISTS ARG_LINKS)
      list(FIND ARG_LAYERS "${link}" other)
      if(other GREATER_EQUAL own)
        list(APPEND messages
             "library ${ARG_LIBRARY} links ${link}, which is not in a lower layer (cmake/NbLayers.cmake)")
      endif()
    endforeach()
  endif()
  set(${out} "${messages}" PARENT_SCOPE)
endfunction()

# nb_check_layers(): run once every folder is added. Fails the configuration when a library of
# nb_library links one of the same or a higher layer, or has no layer.
function(nb_check_layers)
  get_property(libraries GLOBAL PROPERTY NB_LIBRARIES)
  set(all)
  foreach(library IN LISTS libraries)
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      set(links)
    endif()
    nb_layer_violations(messages LAYERS ${NB_LAYERS} LIBRARY ${library} LINKS ${links})
    list(APPEND all ${messages})
  endforeach()
  if(all)
    list(JOIN all "\n  " text)
    message(FATAL_ERROR "The library layers are broken:\n  ${text}")
  endif()
endfunction()
