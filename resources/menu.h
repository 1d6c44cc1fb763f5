// Menu 128 and accelerator table 128.
#pragma once

#include <string>
#include <vector>

struct MenuItem {
    int id;                  // 0 for a separator
    std::string text;        // UTF-8, with "&" before the mnemonic
};

struct MenuPopup {
    std::string text;
    std::vector<MenuItem> items;
};

// The main window's menu, in menu order.
const std::vector<MenuPopup>& MainMenu();
// The tray icon's menu (its text unused).
const MenuPopup& TrayMenu();

struct Accelerator {
    std::string keys;        // in QKeySequence portable form, for example "Ctrl+S"
    int command;
};

const std::vector<Accelerator>& MainAccelerators();
