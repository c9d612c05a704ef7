/*
 * Checks the circular list whose links sit inside the objects they connect. The head is a bare
 * link_t that belongs to no object, and ClearLink must point it at itself before the first insert.
 * The tests change the order and read it back with ids.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/link_ops.h"

namespace {

struct Owner {
    int id;
    // Not the first member, so STRUCT_FROM_LINK has to subtract its offset to reach the Owner.
    link_t area;
};

std::vector<int> ids(link_t* head)
{
    std::vector<int> out;
    for (link_t* l = head->next; l != head; l = l->next)
        out.push_back(STRUCT_FROM_LINK(l, Owner, area)->id);
    // The backward walk must agree.
    std::vector<int> back;
    for (link_t* l = head->prev; l != head; l = l->prev)
        back.insert(back.begin(), STRUCT_FROM_LINK(l, Owner, area)->id);
    EXPECT_EQ(out, back);
    return out;
}

} // namespace

TEST(Links, InsertRemoveAndOwner)
{
    link_t head;
    ClearLink(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);

    Owner a{1, {}}, b{2, {}}, c{3, {}};
    // The ring closes at the head, so the place before it is the end of the list.
    InsertLinkBefore(&a.area, &head);  // appends
    InsertLinkBefore(&b.area, &head);
    InsertLinkAfter(&c.area, &a.area);
    EXPECT_EQ(ids(&head), (std::vector<int>{1, 3, 2}));

    RemoveLink(&c.area);
    EXPECT_EQ(ids(&head), (std::vector<int>{1, 2}));
    InsertLinkAfter(&c.area, &head);  // at the front
    EXPECT_EQ(ids(&head), (std::vector<int>{3, 1, 2}));
}

TEST(Links, OnlyNodeRemovedAndReinserted)
{
    link_t head;
    ClearLink(&head);
    Owner a{7, {}};
    InsertLinkBefore(&a.area, &head);
    RemoveLink(&a.area);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    InsertLinkBefore(&a.area, &head);
    EXPECT_EQ(ids(&head), (std::vector<int>{7}));
    EXPECT_EQ(a.area.next, &head);
    EXPECT_EQ(a.area.prev, &head);
}
