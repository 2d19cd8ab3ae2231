/*
 * Exercises an intrusive doubly linked list, first through its raw functions and then through a
 * typed template over the same links. A head element of the same type, never counted as a member,
 * anchors each list, and elements are heap blocks whose links come first, so a link pointer and
 * its element share one address. The fixture builds numbered lists, checks back links while
 * reading the ids, and frees what is still linked. An element that a test unlinks therefore has to
 * be freed by that test, while remove frees it itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "alg_list.h"

namespace {

struct item {
    // Must stay the first member: as_item and the frees through a link pointer rely on both
    // addresses being equal.
    alg_list list;
    int id;
};

alg_list *links(item *n)
{
    return &n->list;
}
item *as_item(alg_list *l)
{
    return reinterpret_cast<item *>(l);
}

item *new_item(int id)
{
    // Allocated with calloc because the elements are released with std::free or by
    // alg_list_remove, which would not match new.
    auto *n = static_cast<item *>(std::calloc(1, sizeof(item)));
    n->id = id;
    return n;
}

// A zero-filled head and the ids 1..n appended in order; frees what is left.
struct fixture_list {
    item head{};
    // Element id n sits at index n - 1 for lists built by the constructor. The pointers stay here
    // after an element is released, so they must not be followed then.
    std::vector<item *> nodes;

    explicit fixture_list(int n)
    {
        for (int id = 1; id <= n; id++) {
            nodes.push_back(new_item(id));
            alg_list_add(links(nodes.back()), &head.list);
        }
    }
    ~fixture_list()
    {
        for (alg_list *l = head.list.next; l != nullptr;) {
            // The successor is read before the free, as the links live inside the block being
            // released.
            alg_list *next = l->next;
            std::free(l);
            l = next;
        }
    }

    // The ids walking forward, after checking every back link on the way.
    std::vector<int> ids() const
    {
        std::vector<int> out;
        // The first element's back link must lead to the head, so the walk starts with the head as
        // the previous node.
        const alg_list *prev = &head.list;
        for (const alg_list *l = head.list.next; l != nullptr; l = l->next) {
            const int id = reinterpret_cast<const item *>(l)->id;
            EXPECT_EQ(l->prev, prev) << "back link of id " << id;
            out.push_back(id);
            prev = l;
        }
        EXPECT_EQ(head.list.prev, nullptr) << "the head's prev is never written";
        return out;
    }
};

TEST(list, add_appends_at_the_tail_and_links_both_ways)
{
    fixture_list l(3);
    EXPECT_EQ(l.ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(alg_list_count(&l.head.list), 3U);
    EXPECT_EQ(alg_list_last(&l.head.list), links(l.nodes[2]));
    EXPECT_EQ(alg_list_next(&l.head.list), links(l.nodes[0]));
    EXPECT_EQ(alg_list_next(links(l.nodes[2])), nullptr);
    EXPECT_FALSE(alg_list_is_empty(&l.head.list));
}

TEST(list, add_overwrites_stale_links_and_ignores_nulls)
{
    fixture_list l(1);
    item *n = new_item(2);
    // Junk links stand in for an element used before; add must overwrite both, or walking the list
    // would follow them.
    n->list.prev = n->list.next = reinterpret_cast<alg_list *>(0x1);
    alg_list_add(links(n), &l.head.list);
    EXPECT_EQ(n->list.next, nullptr);
    EXPECT_EQ(l.ids(), (std::vector<int>{1, 2}));

    alg_list_add(nullptr, &l.head.list);
    // With a null head nothing can be linked, and the element's own links must stay untouched.
    item stray{};
    alg_list_add(links(&stray), nullptr);
    EXPECT_EQ(l.ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(stray.list.prev, nullptr);
    EXPECT_EQ(stray.list.next, nullptr);
}

int predicate_calls;

// Returns true on purpose: if find offered it the head of an empty list, the result would be
// non-null and the test would fail.
bool never_called(const alg_list *, const void *)
{
    predicate_calls++;
    return true;
}

TEST(list, empty_and_null_heads)
{
    item head{};
    int key = 0;
    predicate_calls = 0;
    EXPECT_TRUE(alg_list_is_empty(&head.list));
    // The last node of an empty list is the head itself; null comes back only for a null head.
    EXPECT_EQ(alg_list_last(&head.list), &head.list);
    EXPECT_EQ(alg_list_count(&head.list), 0U);
    EXPECT_EQ(alg_list_next(&head.list), nullptr);
    EXPECT_EQ(alg_list_find(&head.list, &key, never_called), nullptr);
    EXPECT_EQ(predicate_calls, 0);

    EXPECT_EQ(alg_list_last(nullptr), nullptr);
    EXPECT_EQ(alg_list_count(nullptr), 0U);
    EXPECT_EQ(alg_list_next(nullptr), nullptr);
    EXPECT_EQ(alg_list_unlink(nullptr), nullptr);
    EXPECT_EQ(alg_list_remove(nullptr), nullptr);
    EXPECT_EQ(alg_list_find(nullptr, &key, never_called), nullptr);
}

// Unlinking one element of a list of `size`: what is left and what comes back.
struct unlink_case {
    const char *name;
    int size;
    int index;      // of the element to unlink
    // Zero can stand for null because the ids start at 1.
    int successor;  // id returned, 0 for null
    std::vector<int> left;
};

const unlink_case unlink_cases[] = {
    {"only", 1, 0, 0, {}},
    {"first", 3, 0, 2, {2, 3}},
    {"middle", 3, 1, 3, {1, 3}},
    {"last", 3, 2, 0, {1, 2}},
};

void PrintTo(const unlink_case &c, std::ostream *os)
{
    *os << c.name;
}

class list_unlink : public testing::TestWithParam<unlink_case> {};

TEST_P(list_unlink, joins_neighbours_and_keeps_own_links)
{
    const unlink_case &c = GetParam();
    fixture_list l(c.size);
    item *victim = l.nodes[c.index];
    // Taken before the unlink, which must rejoin the neighbours but leave the links inside the
    // removed element as they were.
    const alg_list before = victim->list;

    alg_list *next = alg_list_unlink(links(victim));
    EXPECT_EQ(next == nullptr ? 0 : as_item(next)->id, c.successor);
    EXPECT_EQ(l.ids(), c.left);
    EXPECT_EQ(alg_list_count(&l.head.list), c.left.size());
    EXPECT_EQ(victim->list.prev, before.prev);
    EXPECT_EQ(victim->list.next, before.next);
    if (c.left.empty()) {
        EXPECT_EQ(l.head.list.next, nullptr);
        EXPECT_EQ(alg_list_last(&l.head.list), &l.head.list);
    }
    // The element can no longer be reached from the head, so the fixture's destructor would not
    // free it.
    std::free(victim);
}

TEST_P(list_unlink, remove_releases_and_returns_the_successor)
{
    const unlink_case &c = GetParam();
    fixture_list l(c.size);
    // The leak checker and the heap checker of the sanitizer build see the release.
    alg_list *next = alg_list_remove(links(l.nodes[c.index]));
    EXPECT_EQ(next == nullptr ? 0 : as_item(next)->id, c.successor);
    EXPECT_EQ(l.ids(), c.left);
}

INSTANTIATE_TEST_SUITE_P(list, list_unlink, testing::ValuesIn(unlink_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Records each node offered to the predicate, so the tests can check where a search stopped as
// well as what it found.
std::vector<const alg_list *> seen;

bool id_matches(const alg_list *node, const void *key)
{
    seen.push_back(node);
    // Compares only the last digit, so key 2 matches both 2 and 12 and the test can tell the first
    // match from a later one.
    return reinterpret_cast<const item *>(node)->id % 10 == *static_cast<const int *>(key);
}

TEST(list, find_returns_the_first_match_and_never_offers_the_head)
{
    fixture_list l(0);
    for (int id : {11, 2, 12, 3}) {
        l.nodes.push_back(new_item(id));
        alg_list_add(links(l.nodes.back()), &l.head.list);
    }
    l.head.id = 2;  // a head handed to the predicate would match first
    const int two = 2;
    seen.clear();
    EXPECT_EQ(alg_list_find(&l.head.list, &two, id_matches), links(l.nodes[1]));
    // Elements 11 and 2 were offered, but 12 and 3 were not: the search ends at its first match.
    EXPECT_EQ(seen, (std::vector<const alg_list *>{links(l.nodes[0]), links(l.nodes[1])}));

    const int none = 9;
    seen.clear();
    EXPECT_EQ(alg_list_find(&l.head.list, &none, id_matches), nullptr);
    EXPECT_EQ(seen.size(), 4U);

    seen.clear();
    // A null key is refused before the predicate runs; id_matches would otherwise dereference it.
    EXPECT_EQ(alg_list_find(&l.head.list, nullptr, id_matches), nullptr);
    EXPECT_EQ(alg_list_find(&l.head.list, &two, nullptr), nullptr);
    EXPECT_TRUE(seen.empty());
}

TEST(list, draining_by_successor_visits_each_element_once)
{
    fixture_list l(4);
    std::vector<int> visited;
    for (alg_list *n = alg_list_next(&l.head.list); n != nullptr;) {
        visited.push_back(as_item(n)->id);
        // Unlink hands back the next element, so the loop can free the current one and go on
        // without reading released memory.
        alg_list *next = alg_list_unlink(n);
        std::free(n);
        n = next;
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(alg_list_is_empty(&l.head.list));
    EXPECT_EQ(alg_list_count(&l.head.list), 0U);
}

// The typed face over a node with a payload after the links.
struct named {
    alg_list list;
    const char *name;
    int value;
};

using names = alg::list_of<named>;

bool name_is(const named *n, const char *key)
{
    return std::string(n->name) == key;
}

named *new_named(const char *name, int value)
{
    auto *n = static_cast<named *>(std::calloc(1, sizeof(named)));
    // Only the pointer is stored, so the name must outlive the element; the string literals used
    // here do.
    n->name = name;
    n->value = value;
    return n;
}

TEST(list_of, typed_operations_match_the_raw_list)
{
    names::check_layout();
    named head{};
    head.name = "b";  // a head handed to the predicate would match
    EXPECT_TRUE(names::is_empty(&head));
    EXPECT_EQ(names::last(&head), &head);
    EXPECT_EQ(names::first(&head), nullptr);

    named *a = new_named("a", 1);
    named *b = new_named("b", 2);
    // Shares its name with the element before it, so find must return b first, and c only once b
    // has been unlinked.
    named *c = new_named("b", 3);
    names::add(a, &head);
    names::add(b, &head);
    names::add(c, &head);
    EXPECT_EQ(names::count(&head), 3U);
    EXPECT_EQ(names::first(&head), a);
    EXPECT_EQ(names::next(a), b);
    EXPECT_EQ(names::last(&head), c);
    EXPECT_EQ((names::find<name_is>(&head, "b")), b);
    EXPECT_EQ((names::find<name_is>(&head, "z")), nullptr);

    EXPECT_EQ(names::unlink(b), c);
    std::free(b);
    EXPECT_EQ(names::next(a), c);
    EXPECT_EQ(c->list.prev, &a->list);
    EXPECT_EQ((names::find<name_is>(&head, "b")), c);

    // Remove frees each element and returns the one after it, so nothing is left to release at the
    // end; the head is a local variable.
    EXPECT_EQ(names::remove(a), c);
    EXPECT_EQ(names::remove(c), nullptr);
    EXPECT_TRUE(names::is_empty(&head));
    EXPECT_EQ(names::count(&head), 0U);
}

}  // namespace
