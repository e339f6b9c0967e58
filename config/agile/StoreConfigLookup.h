#pragma once

namespace AgileNS {

// Installs the configuration look-up of the core utilities over this store (once; later calls
// do nothing). The look-up reads only once the configuration is loaded and never loads it.
void InstallStoreConfigLookup();

}  // namespace AgileNS
