#ifndef ALG_PARMS_INTERNAL_H
#define ALG_PARMS_INTERNAL_H

#include "algchain.h"

namespace alg {

// Owns the parameter set made from a string for one scope; get() is null
// when the string could not be parsed.
class parms_holder {
public:
    explicit parms_holder(const char *string) : parms_(alg_parms_create(string)) {}
    ~parms_holder()
    {
        if (parms_ != nullptr) {
            alg_parms_destroy(parms_);
        }
    }
    parms_holder(const parms_holder &) = delete;
    parms_holder &operator=(const parms_holder &) = delete;

    void *get() const { return parms_; }

private:
    void *parms_;
};

}  // namespace alg

#endif
