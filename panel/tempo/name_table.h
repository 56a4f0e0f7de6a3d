// Enumerations spelt as the page, the cues file and OSCQuery spell them, both ways.
#pragma once

#include <cstddef>
#include <cstring>

namespace tempo {

template <typename E>
struct Named {
    E value;
    const char* name;
};

// The first row's name for a value no row has.
template <typename E, std::size_t N>
const char* nameIn(const Named<E> (&table)[N], E value) {
    for (const auto& row : table)
        if (row.value == value) return row.name;
    return table[0].name;
}

// False for a name no row has; value is left alone.
template <typename E, std::size_t N>
bool valueIn(const Named<E> (&table)[N], const char* name, E& value) {
    if (name == nullptr) return false;
    for (const auto& row : table)
        if (std::strcmp(row.name, name) == 0) {
            value = row.value;
            return true;
        }
    return false;
}

} // namespace tempo
