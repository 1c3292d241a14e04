// A reference to a callable for the length of one call: what the folder
// listings and the DOS call funnel take from their callers' lambdas. It
// copies nothing and puts nothing on the heap, where a std::function made
// from a lambda that captures more than two references allocates at every
// call, and those calls run many times for each DOS call. It must not be
// kept past the call it was passed to: the lambda it names is gone then.
#pragma once

#include <type_traits>
#include <utility>

namespace pc {

template <typename Signature>
class CallRef;

template <typename Result, typename... Args>
class CallRef<Result(Args...)> {
public:
    template <typename Call, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Call>, CallRef>>>
    CallRef(Call&& call)   // made from a lambda at each call, hence not explicit
        : target_(const_cast<void*>(static_cast<const void*>(&call))),
          invoke_(&invokeTarget<std::remove_reference_t<Call>>) {}

    Result operator()(Args... args) const { return invoke_(target_, std::forward<Args>(args)...); }

private:
    template <typename Call>
    static Result invokeTarget(void* target, Args... args) {
        return (*static_cast<Call*>(target))(std::forward<Args>(args)...);
    }

    void* target_;
    Result (*invoke_)(void*, Args...);
};

}  // namespace pc
