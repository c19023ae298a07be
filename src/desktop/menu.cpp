/*
 * Makes menu items that threads can share and flattens a menu tree into rows. Each item guards its
 * text and check mark with its own mutex, while its kind, id and enabled flag are const and read
 * without it. flatten goes through the tree depth first and reads items through their getters, so
 * the rows are copies that later changes don't alter.
 */
#include "desktop/menu.hpp"

namespace dunmora::desktop {

std::shared_ptr<MenuItem> MenuItem::normal(std::string id, std::string text, bool enabled) {
    return std::make_shared<MenuItem>(Kind::Normal, std::move(id), std::move(text), enabled, false);
}

std::shared_ptr<MenuItem> MenuItem::check(std::string id, std::string text, bool enabled, bool checked) {
    return std::make_shared<MenuItem>(Kind::Check, std::move(id), std::move(text), enabled, checked);
}

std::string MenuItem::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void MenuItem::set_text(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

bool MenuItem::checked() const {
    std::lock_guard lock(mutex_);
    return kind_ == Kind::Check && checked_;
}

void MenuItem::set_checked(bool checked) {
    // The kind never changes after construction, so it can be tested before taking the lock.
    if (kind_ != Kind::Check) return;
    std::lock_guard lock(mutex_);
    checked_ = checked;
}

namespace {

// Adds to rows in display order: a submenu's own row, then its entries one level deeper, so an
// item in a top-level submenu has depth 1.
void flatten_into(std::vector<MenuRow>& rows, const std::vector<MenuEntry>& entries, int depth) {
    for (const auto& entry : entries) {
        MenuRow row;
        row.depth = depth;
        if (const auto* item = std::get_if<MenuItemRef>(&entry)) {
            // A null item handle gives no row; the last branch drops a null submenu in the same
            // way.
            if (!*item) continue;
            row.kind = (*item)->kind() == MenuItem::Kind::Check ? MenuRow::Kind::Check : MenuRow::Kind::Normal;
            row.id = (*item)->id();
            row.text = (*item)->text();
            row.enabled = (*item)->enabled();
            row.checked = (*item)->checked();
            rows.push_back(std::move(row));
        } else if (std::holds_alternative<MenuSeparator>(entry)) {
            row.kind = MenuRow::Kind::Separator;
            rows.push_back(std::move(row));
        } else if (const auto& sub = std::get<SubmenuRef>(entry)) {
            row.kind = MenuRow::Kind::Submenu;
            row.text = sub->text;
            rows.push_back(std::move(row));
            flatten_into(rows, sub->entries, depth + 1);
        }
    }
}

}  // namespace

std::vector<MenuRow> flatten(const Menu& menu) {
    std::vector<MenuRow> rows;
    flatten_into(rows, menu.entries, 0);
    return rows;
}

}  // namespace dunmora::desktop
