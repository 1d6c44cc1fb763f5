/*
 * Supplies the main menu, the tray menu and the shortcut keys as tables of command ids with UTF-8
 * text or key names. The tables call nothing themselves: a menu item and a key that carry the same
 * id ask for the same command, as ID_SCREEN_STILL does in the capture menu and under Ctrl+S. Each
 * table is built at its first request and lives until the program ends, so callers may keep the
 * reference.
 */
#include "menu.h"

#include "resource_ids.h"

const std::vector<MenuPopup>& MainMenu()
{
    // The letters after "&" are picked by hand. The settings popup already uses C, A, M, E, W, S,
    // F, D, P, N and Q, so a new item there needs another letter, or its key becomes ambiguous.
    // Separators share id 0, so a search for an item by id must not take 0 for a command.
    static const std::vector<MenuPopup> menu{
        {"ﾌｧｲﾙ(&F)", {{ids::ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"}}},
        {"設定(&C)",
         {{ids::ID_DETECTION_SETTINGS, "動体検知設定(&C)"},
          {ids::ID_DETECTION_AREA, "動体検知エリア設定(&A)"},
          {ids::ID_PRIVACY_MASK, "プライバシーマスク(&M)"},
          {ids::ID_EVENT_SETTINGS, "イベント設定(&E)"},
          {ids::ID_SCHEDULE, "警戒のスケジュール(&W)"},
          {0, ""},
          {ids::ID_VIDEO_SOURCE, "ビデオソース設定(&S)"},
          {ids::ID_VIDEO_FORMAT, "ビデオフォーマット設定(&F)"},
          {ids::ID_VIDEO_DISPLAY, "ビデオディスプレイ設定(&D)"},
          {ids::ID_VIDEO_COMPRESSION, "ビデオ圧縮の設定(&P)"},
          {0, ""},
          {ids::ID_SOURCES, "ネットワークカメラと動画ファイル(&N)"},
          {ids::ID_MQTT, "MQTT(&Q)"}}},
        {"ｷｬﾌﾟﾁｬ(&S)",
         {{ids::ID_CAMERA_STILL, "カメラ静止画(&S)"},
          {ids::ID_CAMERA_VIDEO, "カメラ動画(&M)"},
          {0, ""},
          {ids::ID_SCREEN_STILL, "画面静止画(&S)"}}},
        {"表示（&D）",
         {{ids::ID_ALWAYS_ON_TOP, "常に手前(&F)"},
          {ids::ID_SHOW_DIFFERENCE, "差分表示(&D)"},
          {ids::ID_SHOW_BACKGROUND, "背景画像表示(&B)"},
          {0, ""},
          {ids::ID_EVENT_LIST, "イベント一覧(&E)"},
          {ids::ID_TIMELINE, "タイムライン(&T)"}}},
        {"ﾍﾙﾌﾟ(&H)", {{ids::ID_HELP_CONTENTS, "ヘルプ(&H)"}, {ids::ID_APP_ABOUT_MENU, "バージョン情報(&V)"}}},
    };
    return menu;
}

const MenuPopup& TrayMenu()
{
    // The event list and exit entries reuse the main menu's ids, so one handler can serve both
    // menus. Arm and disarm are two commands rather than one toggle, so each id states the wanted
    // result.
    static const MenuPopup menu{"",
                                {{ids::ID_TRAY_SHOW, "ウィンドウを表示(&W)"},
                                 {0, ""},
                                 {ids::ID_TRAY_ARM, "警戒する(&A)"},
                                 {ids::ID_TRAY_DISARM, "警戒を解除(&D)"},
                                 {0, ""},
                                 {ids::ID_EVENT_LIST, "イベント一覧(&E)"},
                                 {0, ""},
                                 {ids::ID_APP_EXIT, "終了(&X)"}}};
    return menu;
}

const std::vector<Accelerator>& MainAccelerators()
{
    // Two keys may name one command, as Ctrl+C and Ctrl+Ins both give ID_EDIT_COPY, but a key must
    // appear only once, or its command would be ambiguous. New, open, the edit commands and the
    // pane commands have no item in the two menus above, so these keys are their only entry in the
    // tables.
    static const std::vector<Accelerator> table{
        {"Ctrl+S", ids::ID_SCREEN_STILL},   {"Ctrl+N", ids::ID_FILE_NEW},       {"Ctrl+O", ids::ID_FILE_OPEN},
        {"Ctrl+C", ids::ID_EDIT_COPY},      {"Ctrl+Ins", ids::ID_EDIT_COPY},    {"Ctrl+V", ids::ID_EDIT_PASTE},
        {"Shift+Ins", ids::ID_EDIT_PASTE},  {"Ctrl+X", ids::ID_EDIT_CUT},       {"Shift+Del", ids::ID_EDIT_CUT},
        {"Ctrl+Z", ids::ID_EDIT_UNDO},      {"Alt+Backspace", ids::ID_EDIT_UNDO}, {"F6", ids::ID_NEXT_PANE},
        {"Shift+F6", ids::ID_PREV_PANE},
    };
    return table;
}
