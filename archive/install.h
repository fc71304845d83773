// Archives and downloads: the install, uninstall and dir commands
#pragma once

// Module init: registers the commands and their settings.
void Install_Init();
