/*
 * Implements the list on raw links, with the head as a sentinel that is never counted or matched.
 * Only next pointers are followed, so a null next marks the end and an all-zero head is an empty
 * list. Nothing here locks; callers sharing a list must serialise access themselves.
 */
#include "alg_list.h"

#include <cstdlib>

void alg_list_add(alg_list *node, alg_list *head)
{
    if (node == nullptr || head == nullptr) {
        return;
    }
    // Starting at the head makes the empty list no special case: the head is then the tail. The
    // cost grows with the list's length.
    alg_list *tail = head;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->next = node;
    node->prev = tail;
    node->next = nullptr;
}

alg_list *alg_list_unlink(alg_list *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    // The node must be linked behind a head, since its prev is followed unchecked. Its own links
    // stay as they were.
    node->prev->next = node->next;
    if (node->next == nullptr) {
        return nullptr;
    }
    node->next->prev = node->prev;
    return node->next;
}

alg_list *alg_list_remove(alg_list *node)
{
    alg_list *next = alg_list_unlink(node);
    // The node must come from malloc or calloc and start with its links, because this pointer is
    // freed as the whole record. Null is harmless in both calls.
    std::free(node);
    return next;
}

alg_list *alg_list_find(alg_list *head, const void *key, alg_list_predicate predicate)
{
    if (head == nullptr || key == nullptr || predicate == nullptr) {
        return nullptr;
    }
    for (alg_list *node = head->next; node != nullptr; node = node->next) {
        if (predicate(node, key)) {
            return node;
        }
    }
    return nullptr;
}

bool alg_list_is_empty(const alg_list *head)
{
    return head->next == nullptr;
}

alg_list *alg_list_next(const alg_list *node)
{
    return node == nullptr ? nullptr : node->next;
}

alg_list *alg_list_last(alg_list *head)
{
    if (head == nullptr) {
        return nullptr;
    }
    // An empty list yields the head itself, not null.
    alg_list *node = head;
    while (node->next != nullptr) {
        node = node->next;
    }
    return node;
}

uint32_t alg_list_count(const alg_list *head)
{
    if (head == nullptr) {
        return 0;
    }
    uint32_t count = 0;
    for (const alg_list *node = head->next; node != nullptr; node = node->next) {
        count++;
    }
    return count;
}
