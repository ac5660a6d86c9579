#include "mods/mod_disc_patch.h"

// No disc plan can be committed yet, so there is never anything to patch.
void mod_runtime_patch_disc_sector(uint32_t /*lba*/, int /*raw*/, uint8_t* /*data*/, size_t /*length*/) {}
