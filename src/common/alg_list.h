// The intrusive, doubly linked, null-terminated list that every collection of
// the library uses. A node is any record whose first member is alg_list; a
// list is named by a zero-filled head of the same kind as its elements.
#ifndef ALG_LIST_H
#define ALG_LIST_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct alg_list {
    alg_list *prev;
    alg_list *next;
};

using alg_list_predicate = bool (*)(const alg_list *node, const void *key);

void alg_list_add(alg_list *node, alg_list *head);
alg_list *alg_list_unlink(alg_list *node);
alg_list *alg_list_remove(alg_list *node);
alg_list *alg_list_find(alg_list *head, const void *key, alg_list_predicate predicate);
bool alg_list_is_empty(const alg_list *head);
alg_list *alg_list_next(const alg_list *node);
alg_list *alg_list_last(alg_list *head);
uint32_t alg_list_count(const alg_list *head);

namespace alg {

// Typed face over the list for nodes that start with `alg_list list;`. Every
// conversion between a node and its links goes through check_layout, so each
// node type used with a list is checked at compile time.
template <typename Node> struct list_of {
    static constexpr void check_layout()
    {
        static_assert(std::is_standard_layout_v<Node>, "list nodes are plain records");
        static_assert(offsetof(Node, list) == 0, "the links come first");
    }

    static alg_list *links(Node *n)
    {
        check_layout();
        return reinterpret_cast<alg_list *>(n);
    }
    static const alg_list *links(const Node *n)
    {
        check_layout();
        return reinterpret_cast<const alg_list *>(n);
    }
    static Node *node(alg_list *l)
    {
        check_layout();
        return reinterpret_cast<Node *>(l);
    }

    static void add(Node *n, Node *head) { alg_list_add(links(n), links(head)); }
    static Node *first(Node *head) { return next(head); }
    // Inline: the audio path walks modules with it once per module per period.
    static Node *next(Node *n) { return n == nullptr ? nullptr : node(links(n)->next); }
    static Node *unlink(Node *n) { return node(alg_list_unlink(links(n))); }
    static Node *remove(Node *n) { return node(alg_list_remove(links(n))); }
    static Node *last(Node *head) { return node(alg_list_last(links(head))); }
    static bool is_empty(const Node *head) { return alg_list_is_empty(links(head)); }
    static uint32_t count(const Node *head) { return alg_list_count(links(head)); }

    // Pred is bool(const Node *, const Key *); the head is never passed to it.
    template <auto Pred, typename Key> static Node *find(Node *head, const Key *key)
    {
        check_layout();
        alg_list_predicate trampoline = [](const alg_list *l, const void *k) {
            return Pred(reinterpret_cast<const Node *>(l), static_cast<const Key *>(k));
        };
        return node(alg_list_find(links(head), key, trampoline));
    }
};

}  // namespace alg

#endif
