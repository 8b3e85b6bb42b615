// SPDX-License-Identifier: GPL-3.0-or-later
#include "xwindowclose.h"

#include <cstdio>
#include <cstdlib>

// xclosewindow WINDOW-ID: closes an X window as a window manager would, for the scripted
// runs of the real program.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: xclosewindow WINDOW-ID\n");
        return 2;
    }
    return sendWindowClose(xcb_window_t(std::strtoul(argv[1], nullptr, 0))) ? 0 : 1;
}
