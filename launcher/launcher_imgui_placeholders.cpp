// Stand-ins for the netplay screens until they are drawn in full. A plain PlayStation run never
// reaches them: start-up passes no netplay table.
#include "launcher/launcher_imgui.h"

void draw_netplay(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_dialogs(LauncherModel*, const LauncherTheme&) {}
