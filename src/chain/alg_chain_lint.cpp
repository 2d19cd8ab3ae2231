// Lint of one chain of a store file: the parse of chain selection without
// any interface lookup, then construction's fit check and buffer sharing on
// module nodes that hold no instance. Nothing of a module library runs.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alg_lock.h"
#include "alg_log.h"
#include "algchain_host.h"
#include "chain/alg_chain_internal.h"
#include "chain/alg_direction.h"
#include "config/alg_config_internal.h"
#include "store/alg_store_internal.h"
#include "xml/alg_xml_internal.h"

#define ALG_LOG_TAG "alg_chain"

namespace {

// The chain of the dry run and what it holds, released on every return.
struct dry_chain {
    // May be null; alg_chain_lint checks it before first use, and the destructor allows for it.
    // Zero filling gives empty lists.
    alg_chain *chain = static_cast<alg_chain *>(std::calloc(1, sizeof(alg_chain)));
    alg_module_entry *entries = nullptr;

    dry_chain() = default;
    // A copy would free the same chain and entries a second time.
    dry_chain(const dry_chain &) = delete;
    dry_chain &operator=(const dry_chain &) = delete;
    ~dry_chain()
    {
        if (chain != nullptr) {
            remove_all_module_buffers(&chain->buffer_list);
            remove_all_module_buffers(&chain->rbuffer_list);
            // Nodes are freed directly: they have no instance or interface to stop or destroy.
            // Their slots only borrow buffers, which the buffer lists own. The successor must be
            // taken from unlink before the node is freed.
            for (alg_module_node *n = module_list::first(&chain->module_list); n != nullptr;) {
                alg_module_node *next = module_list::unlink(n);
                std::free(n);
                n = next;
            }
            std::free(chain);
        }
        std::free(entries);
    }
};

// The slots as construction fills them when it sends the configurations.
alg_module_node *add_dry_node(alg_chain *chain, const alg_module_entry &entry)
{
    auto *node = static_cast<alg_module_node *>(std::calloc(1, sizeof(alg_module_node)));
    if (node == nullptr) {
        return nullptr;
    }
    const alg_module_cfg *cfgs[] = {&entry.config, &entry.rconfig};
    alg_io_buffer *ios[] = {&node->config, &node->rconfig};
    for (int d = 0; d < 2; d++) {
        // A direction configured on just one side is still copied, so that the next module's fit
        // check sees it. With neither side configured the slots stay zero.
        if (has_alg_config(&cfgs[d]->input) || has_alg_config(&cfgs[d]->output)) {
            copy_alg_cfg(&ios[d]->input.cfg, &cfgs[d]->input);
            copy_alg_cfg(&ios[d]->output.cfg, &cfgs[d]->output);
        }
    }
    // The node becomes the last one, which the fit check of the next entry compares against.
    module_list::add(node, &chain->module_list);
    return node;
}

// The number of buffer in a direction's list, from 0; -1 for none.
int32_t buffer_number(alg_buffer_node *head, const alg_buffer *buffer)
{
    // Matching is by address, so a shared buffer shows the same number wherever it is used: 0 as
    // one module's output and 0 again as the next one's input.
    int32_t i = 0;
    for (alg_buffer_node *n = buffer_list::first(head); n != nullptr; n = buffer_list::next(n)) {
        if (buffer != nullptr && n->slot.buffer == buffer) {
            return i;
        }
        i++;
    }
    return -1;
}

}  // namespace

extern "C" ALG_EXPORT int32_t alg_chain_lint(const char *path, const alg_chain_cfg *cfg,
                                             alg_lint_visitor visitor, void *context,
                                             alg_lint_summary *summary)
{
    if (path == nullptr || cfg == nullptr || summary == nullptr) {
        return -EINVAL;
    }
    std::memset(summary, 0, sizeof(*summary));
    // Zero would name the first module, so -1 stands for no misfit.
    summary->first_misfit = -1;
    dry_chain dry;
    if (dry.chain == nullptr) {
        ALG_LOGE("create alg handle failed");
        return -ENOMEM;
    }
    alg_module_names names[ALG_CHAIN_MAX_MODULES] = {};
    uint32_t count = 0;
    {
        // The parse runs as chain selection runs it, under the registry lock.
        if (!enter_registry(__func__)) {
            return -EFAULT;
        }
        // Adopts the mutex that enter_registry left locked. The scope ends right after the parse,
        // so the visitor later runs without this lock.
        alg::mutex_guard lock(g_alg_chain_mutex, alg::adopt_lock);
        count = parse_alg_chain_names_from_xml(path, cfg, &dry.entries, names);
    }
    if (count == 0 || dry.entries == nullptr) {
        return -EFAULT;
    }
    summary->module_count = count;
    uint32_t added = 0;
    // Stops at the first misfit, so added counts the nodes in the chain. With four entries and a
    // misfit at 2, added and first_misfit are both 2, and modules 0 and 1 are reported as fitting.
    for (; added < count; added++) {
        if (!alg_check_module_fit(dry.chain, &dry.entries[added])) {
            ALG_LOGE("module config failed");
            summary->first_misfit = static_cast<int32_t>(added);
            break;
        }
        if (add_dry_node(dry.chain, dry.entries[added]) == nullptr) {
            ALG_LOGE("allocation for new alg node failed");
            return -ENOMEM;
        }
    }
    const bool fits = added == count;
    // Construction also creates buffers only after every module was added. A failure returns
    // before the visitor is called.
    if (fits && alg_add_module_buffers(dry.chain) != 0) {
        return -EFAULT;
    }
    if (fits) {
        for (const alg_direction *d : alg_directions) {
            const uint32_t k = d->reverse ? 1 : 0;
            alg_buffer_node *head = &(dry.chain->*d->buffers);
            for (alg_buffer_node *n = buffer_list::first(head); n != nullptr;
                 n = buffer_list::next(n)) {
                // Sizes past the array are dropped while the count goes on, so buffer_count can
                // exceed the number of sizes stored.
                if (summary->buffer_count[k] < sizeof(summary->buffer_size[k]) / sizeof(uint32_t)) {
                    summary->buffer_size[k][summary->buffer_count[k]] = n->slot.buffer->size;
                }
                summary->buffer_count[k]++;
            }
        }
        // Both sizes come from the last node's configuration, so no process plan is needed here.
        summary->out_size[0] = alg_chain_get_out_size(dry.chain);
        summary->out_size[1] = alg_chain_get_reverse_out_size(dry.chain);
    }
    // Every parsed module is shown; those past a misfit were never added.
    alg_module_node *node = module_list::first(&dry.chain->module_list);
    for (uint32_t i = 0; i < count && visitor != nullptr; i++) {
        alg_lint_module m{};
        m.index = i;
        m.lib = names[i].lib;
        m.itf = names[i].itf;
        // Taken from the entries rather than the nodes, so modules without a node show their
        // configurations too.
        m.config[0] = dry.entries[i].config;
        m.config[1] = dry.entries[i].rconfig;
        m.fits = i < added;
        for (const alg_direction *d : alg_directions) {
            const uint32_t k = d->reverse ? 1 : 0;
            const alg_io_buffer *io = node != nullptr ? &(node->*d->io) : nullptr;
            alg_buffer_node *head = &(dry.chain->*d->buffers);
            m.buffer[k][0] = io != nullptr && fits ? buffer_number(head, io->input.buffer) : -1;
            m.buffer[k][1] = io != nullptr && fits ? buffer_number(head, io->output.buffer) : -1;
        }
        // The record is a local of this iteration; its address is valid only during the call.
        visitor(context, &m);
        // Moves in step with i and stays null once the added nodes run out.
        node = node != nullptr ? module_list::next(node) : nullptr;
    }
    // After a misfit the summary and the visits are still complete; first_misfit tells this case
    // from the other -EFAULT returns, which leave it at -1.
    return fits ? 0 : -EFAULT;
}
