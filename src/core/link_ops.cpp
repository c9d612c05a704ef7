/*
 * Splices nodes in and out of circular lists without null tests: a head linked to itself stands
 * for the empty list.
 */
#include "core/link_ops.h"

void ClearLink(link_t* l)
{
    l->prev = l->next = l;
}

void RemoveLink(link_t* l)
{
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

void InsertLinkBefore(link_t* l, link_t* before)
{
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

void InsertLinkAfter(link_t* l, link_t* after)
{
    l->prev = after;
    l->next = after->next;
    after->next = l;
    l->next->prev = l;
}
