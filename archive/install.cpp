// Archives and downloads: the install, uninstall and dir commands
#include "archive/install.h"

// The release installer is not built yet; its init registers nothing.
void Install_Init() {}
