#pragma once

// Base of the model objects that travel inside notifications (drive and
// service settings, backup events). Observers recover the concrete type with
// std::dynamic_pointer_cast.
class KTModelObject {
public:
    virtual ~KTModelObject() = default;
};
