#pragma once

// The code provider's main-thread side: installs compiled blocks that became ready, once per host frame.
void code_provider_poll_main();
