// libnice's ICE backend is not in this build yet: agents need an installed
// backend (tests install the in-memory one).
#include "net/transport/links/rnet_ice_backend.h"

const rnet_ice_backend* rnet_ice_backend_libnice() { return nullptr; }
