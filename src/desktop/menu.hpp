// Menus as data: items, separators and submenus that the platform's tray shows. Item handles
// are shared: the tray state keeps a handle to retitle an item or move its check mark, and
// the menu shown refers to the same object. Items may be changed from any thread; a
// submenu's contents are fixed once it is made.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dunmora::desktop {

class MenuItem {
public:
    enum class Kind { Normal, Check };

    static std::shared_ptr<MenuItem> normal(std::string id, std::string text, bool enabled);
    static std::shared_ptr<MenuItem> check(std::string id, std::string text, bool enabled, bool checked);

    MenuItem(Kind kind, std::string id, std::string text, bool enabled, bool checked)
        : kind_(kind), id_(std::move(id)), text_(std::move(text)), enabled_(enabled), checked_(checked) {}

    Kind kind() const { return kind_; }
    const std::string& id() const { return id_; }
    bool enabled() const { return enabled_; }

    std::string text() const;
    void set_text(std::string text);
    // Check items only; a normal item reports false and ignores the change.
    bool checked() const;
    void set_checked(bool checked);

private:
    const Kind kind_;
    const std::string id_;
    mutable std::mutex mutex_;
    std::string text_;
    const bool enabled_;
    bool checked_;
};

using MenuItemRef = std::shared_ptr<MenuItem>;

struct MenuSeparator {
    bool operator==(const MenuSeparator&) const = default;
};

struct Submenu;
using SubmenuRef = std::shared_ptr<const Submenu>;

using MenuEntry = std::variant<MenuItemRef, MenuSeparator, SubmenuRef>;

struct Submenu {
    std::string text;
    std::vector<MenuEntry> entries;
};

struct Menu {
    std::vector<MenuEntry> entries;
};

// One line of a menu drawn flat, for logs and tests: the depth below the top level, then
// the entry as it shows now.
struct MenuRow {
    enum class Kind { Normal, Check, Separator, Submenu };
    int depth = 0;
    Kind kind = Kind::Normal;
    std::string id;    // empty for separators and submenus
    std::string text;  // empty for separators
    bool enabled = true;
    bool checked = false;
    bool operator==(const MenuRow&) const = default;
};

std::vector<MenuRow> flatten(const Menu& menu);

}  // namespace dunmora::desktop
