// CountedRef against an object that counts as the device's objects do: every way of filling,
// copying, moving and emptying a holder leaves exactly the references it should.
#include "gfx/counted_ref.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gfx/device.h"

namespace qvn::gfx {
namespace {

// Starts with the one reference its creator hands out; records when the last one goes.
class Counted final : public Unknown {
  public:
    explicit Counted(bool* freed) : freed_(freed) {}
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) {
            *freed_ = true;
            delete this;
        }
        return left;
    }
    uint32_t references() const { return references_; }

  private:
    bool* freed_;
    uint32_t references_ = 1;
};

// A Get call: hands out a counted reference through an out-parameter.
void Get(Counted* object, Counted** out) {
    object->AddRef();
    *out = object;
}

TEST(CountedRef, HoldsExactlyTheReferencesItTakes) {
    struct Case {
        const char* what;
        // Runs on a holder that adopted the object's first reference; returns the object's count
        // while the holders made inside are alive, or 0 when the object should be gone by then.
        uint32_t (*run)(CountedRef<Counted>& held);
        uint32_t expected;
    };
    const Case cases[] = {
        {"a copy adds one",
         [](CountedRef<Counted>& held) {
             CountedRef<Counted> copy = held;
             return held->references();
         },
         2},
        {"a move adds none and empties its source",
         [](CountedRef<Counted>& held) {
             CountedRef<Counted> moved = std::move(held);
             const uint32_t count = held ? 0u : moved->references();
             held = std::move(moved);
             return count;
         },
         1},
        {"assignment over another object releases that one",
         [](CountedRef<Counted>& held) {
             bool other_freed = false;
             CountedRef<Counted> other(new Counted(&other_freed));
             other = held;
             return other_freed ? held->references() : 0u;
         },
         2},
        {"assigning a holder to itself keeps its reference",
         [](CountedRef<Counted>& held) {
             CountedRef<Counted>& same = held;
             held = same;
             return held->references();
         },
         1},
        {"Out releases what was held before the call fills it",
         [](CountedRef<Counted>& held) {
             bool first_freed = false;
             CountedRef<Counted> other(new Counted(&first_freed));
             Get(held.get(), other.Out());
             return first_freed && other.get() == held.get() ? held->references() : 0u;
         },
         2},
        {"Detach hands the reference on",
         [](CountedRef<Counted>& held) {
             Counted* object = held.Detach();
             const uint32_t count = held ? 0u : object->references();
             held = CountedRef<Counted>(object);
             return count;
         },
         1},
        {"copies in a vector each hold one",
         [](CountedRef<Counted>& held) {
             std::vector<CountedRef<Counted>> copies(3, held);
             copies.erase(copies.begin());
             return held->references();
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool freed = false;
        {
            CountedRef<Counted> held(new Counted(&freed));
            EXPECT_EQ(c.run(held), c.expected);
            EXPECT_FALSE(freed);
        }
        // Whatever the case did, the last holder's end is the object's end.
        EXPECT_TRUE(freed);
    }
}

}  // namespace
}  // namespace qvn::gfx
