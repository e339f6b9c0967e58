#pragma once

namespace qz_coreutils_ns {

// A task without arguments, handed from one component to another to be run later.
class NullaryFunction {
public:
    virtual ~NullaryFunction() = default;
    virtual void Run() = 0;
};

// A task that can leave the object it was handed over in: Move makes a new object on the heap
// that takes over the task (the caller owns it and deletes it once it has run); the source keeps
// nothing and running it does nothing.
class MoveableNullaryFunction : public NullaryFunction {
public:
    virtual MoveableNullaryFunction* Move() = 0;
};

}  // namespace qz_coreutils_ns
