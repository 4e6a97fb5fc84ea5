#pragma once

// The effectors' contact hooks, called first by the contact listener. Effectors are not built yet: no contact
// belongs to one, so the hooks leave every contact as it is.
class b2Contact;

class Effector2D
{
public:
    static void BeginContact(b2Contact*) {}
    static void PreSolveContact(b2Contact*) {}
    static void EndContact(b2Contact*) {}
};
