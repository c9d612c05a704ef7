// Circular doubly linked list nodes, embedded in their owners.
#pragma once

#include <cstddef>

struct link_t {
    link_t* prev;
    link_t* next;
};

void ClearLink(link_t* l);
void RemoveLink(link_t* l);
void InsertLinkBefore(link_t* l, link_t* before);
void InsertLinkAfter(link_t* l, link_t* after);

// The record that holds link node l as its member m (owners are standard-layout).
#define STRUCT_FROM_LINK(l, t, m) (reinterpret_cast<t*>(reinterpret_cast<char*>(l) - offsetof(t, m)))
