#pragma once

// The limit, limit-spring and drive structures of the character and configurable joints, and the older stored
// form of a limit that carried its own spring.
#include <cfloat>

#include "Runtime/Serialize/SerializationMetaFlags.h"

struct SoftJointLimit
{
    float limit = 0.0f;
    float bounciness = 0.0f;
    float contactDistance = 0.0f;

    static const char* GetTypeString() { return "SoftJointLimit"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(limit, "limit", kSimpleEditorMask);
        transfer.Transfer(bounciness, "bounciness", kSimpleEditorMask);
        transfer.Transfer(contactDistance, "contactDistance", kSimpleEditorMask);
    }
};

struct SoftJointLimitSpring
{
    float spring = 0.0f;
    float damper = 0.0f;

    static const char* GetTypeString() { return "SoftJointLimitSpring"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(spring, "spring", kSimpleEditorMask);
        transfer.Transfer(damper, "damper", kSimpleEditorMask);
    }
};

// A limit as version 1 stored it, with its own spring.
struct SoftJointLimitOld
{
    float limit = 0.0f;
    float bounciness = 0.0f;
    float spring = 0.0f;
    float damper = 0.0f;

    static const char* GetTypeString() { return "SoftJointLimit_Korva4"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(limit, "limit", kSimpleEditorMask);
        transfer.Transfer(bounciness, "bounciness", kSimpleEditorMask);
        transfer.Transfer(spring, "spring", kSimpleEditorMask);
        transfer.Transfer(damper, "damper", kSimpleEditorMask);
    }
};

// Bits of JointDrive::mode.
enum JointDriveModeBits
{
    kJointDriveSpring = 1,
    kJointDriveDamper = 2
};

struct JointDrive
{
    int mode = 0;
    float positionSpring = 0.0f;
    float positionDamper = 0.0f;
    float maximumForce = 3.40282347e38f;

    static const char* GetTypeString() { return "JointDrive"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(mode, "mode", kSimpleEditorMask);
        transfer.Transfer(positionSpring, "positionSpring", kSimpleEditorMask);
        transfer.Transfer(positionDamper, "positionDamper", kSimpleEditorMask);
        transfer.Transfer(maximumForce, "maximumForce", kSimpleEditorMask);
        // A position-only drive of version 1 had no force limit.
        if (transfer.IsOldVersion(1) && mode == kJointDriveSpring)
            maximumForce = 3.40282347e38f;
    }
};

// Both limits within [-180, 180], the high one not below the low one (the limit values swap).
void EnforceTwistLimitConsistency(SoftJointLimit& low, SoftJointLimit& high);

// A pair of version-1 limits as the new limits and their shared spring (the larger spring and damper).
void ConvertOldLimitPair(const SoftJointLimitOld& a, const SoftJointLimitOld& b, SoftJointLimit& newA,
                         SoftJointLimit& newB, SoftJointLimitSpring& spring);
