// Joints over Bullet constraints: revolute (a hinge about frame Z, turned from our X), fixed, a one-row distance
// constraint of our own, and six-degree joints over the generic spring constraint. Breaks are found from each
// constraint's feedback after a step.

#include <algorithm>
#include <cmath>

#include <BulletDynamics/ConstraintSolver/btFixedConstraint.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletDynamics/ConstraintSolver/btHingeConstraint.h>

#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
namespace detail
{
namespace
{
    const float kJointPi = 3.14159265358979323846f;

    bool JointNumberIsValid(float value)
    {
        // Rejects NaN as well as both infinities. NaN compares false with everything, so a plain
        // range test such as value < 0 would let it through into the solver.
        return std::isfinite(value);
    }

    // A setter's checked value: stored, or reported and dropped when the check found it invalid.
    template<class Setting, class Value>
    bool StoreChecked(Setting& setting, const Value& value, bool invalid, const char* message)
    {
        // The caller works out the check and passes its outcome. The old value stays untouched on
        // failure, and the returned bool lets a setter call ApplySettings just for a value that
        // was really stored.
        if (invalid)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "%s", message);
            return false;
        }
        setting = value;
        return true;
    }

    // A setting that must be a finite number, zero or above.
    bool StoreNonNegative(float& setting, float value, const char* message)
    {
        return StoreChecked(setting, value, !JointNumberIsValid(value) || value < 0.0f, message);
    }

    // Our frames keep the primary axis on X; Bullet's hinge turns about Z.
    btTransform HingeFrame(const btTransform& frame)
    {
        // A quarter turn about Y carries Z onto X, so the product's Z column equals the frame's X
        // column. The turn is multiplied on the right, in the frame's own space, so the origin
        // stays where it was.
        return frame * btTransform(btQuaternion(btVector3(0, 1, 0), kJointPi * 0.5f));
    }

    // Takes the part of a rotation that turns about X: the x and w components alone give half the
    // twist angle. For 90 degrees about X, x = w = 0.7071, atan2 gives pi/4, and doubling gives
    // pi/2.
    float TwistOf(const Quaternionf& q)
    {
        return 2.0f * std::atan2(q.x, q.w);
    }

    // Null is kept as null and stands for the world side of a joint. BulletBody later puts
    // Bullet's shared fixed body in its place.
    ActorData* KitActorOf(RigidActor* actor)
    {
        return actor != nullptr ? ActorData::From(actor) : nullptr;
    }

    // Distance between the two frame origins kept within limits; one row along the line between them.
    class KitDistanceConstraint : public btTypedConstraint
    {
    public:
        // The pivots are offsets from each body's centre of mass in that body's own axes, not
        // actor-space points, because they are multiplied by the centre of mass transforms.
        // BulletFrame does that conversion for the callers.
        KitDistanceConstraint(btRigidBody& a, btRigidBody& b, const btVector3& pivotA, const btVector3& pivotB)
            : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), m_PivotA(pivotA), m_PivotB(pivotB)
        {
        }

        // Bullet asks for the row count here first and for the row's contents in getInfo2
        // afterwards. The choice is stored in the members so that both calls agree on whether the
        // row exists.
        void getInfo1(btConstraintInfo1* info) override
        {
            info->m_numConstraintRows = 0;
            info->nub = 6;
            m_Row = ChooseRow(m_Lower, m_Upper, m_Error);
            if (m_Row)
            {
                info->m_numConstraintRows = 1;
                info->nub = 5;
            }
        }

        void getInfo2(btConstraintInfo2* info) override
        {
            if (!m_Row)
                return;
            // The row measures how fast the anchors close in along n, which points from A's anchor
            // to B's. A therefore gets +n and B gets -n, and a positive impulse pulls the two
            // together.
            const btTransform& ta = m_rbA.getCenterOfMassTransform();
            const btTransform& tb = m_rbB.getCenterOfMassTransform();
            const btVector3 a = ta.getBasis() * m_PivotA;
            const btVector3 b = tb.getBasis() * m_PivotB;
            btVector3 n = (tb.getOrigin() + b) - (ta.getOrigin() + a);
            const btScalar length = n.length();
            // Coincident anchors have no line between them, so Y is used instead of dividing by
            // zero. A minimum distance can then still push the bodies apart.
            n = length > SIMD_EPSILON ? n / length : btVector3(0, 1, 0);
            for (int k = 0; k < 3; ++k)
            {
                info->m_J1linearAxis[k] = n[k];
                if (info->m_J2linearAxis != nullptr)
                    info->m_J2linearAxis[k] = -n[k];
            }
            // An anchor's velocity along n has a spin part, (w x arm) . n, which equals w . (arm x
            // n). That gives the angular half of the row, with B's sign turned like its linear
            // half.
            const btVector3 angularA = a.cross(n);
            const btVector3 angularB = -b.cross(n);
            for (int k = 0; k < 3; ++k)
            {
                info->m_J1angularAxis[k] = angularA[k];
                info->m_J2angularAxis[k] = angularB[k];
            }
            // Turns the distance error into the closing speed the solver should reach. With a
            // maximum of 2, a distance of 2.5, fps 50 and erp 0.2, the target is 50 * 0.2 * 0.5 =
            // 5 units per second.
            info->m_constraintError[0] = info->fps * info->erp * m_Error;
            info->m_lowerLimit[0] = m_Lower;
            info->m_upperLimit[0] = m_Upper;
        }

        // btTypedConstraint declares these two as pure virtual, so they have to exist for the
        // class to be created. The row has no per-axis parameters to set or read.
        void setParam(int, btScalar, int) override {}
        btScalar getParam(int, int) const override { return 0; }

        btScalar Distance() const
        {
            const btVector3 pa = m_rbA.getCenterOfMassTransform() * m_PivotA;
            const btVector3 pb = m_rbB.getCenterOfMassTransform() * m_PivotB;
            return (pb - pa).length();
        }

        // The row holds the distance on the side it crossed; none inside the range or under a spring.
        bool ChooseRow(btScalar& lower, btScalar& upper, btScalar& error) const
        {
            // A spring gets no solver row because DistanceJointImpl::PreStep applies it as forces.
            // Having both would make the row stop the stretch the spring needs.
            if (m_Spring)
                return false;
            const btScalar d = Distance();
            // Crossed or equal limits leave no free range, so the row works in both directions and
            // holds the distance at the maximum. With a minimum of 3 and a maximum of 2 the
            // distance is held at 2.
            if (m_MaxEnabled && m_MinEnabled && m_Min >= m_Max)
            {
                lower = -SIMD_INFINITY;
                upper = SIMD_INFINITY;
                error = d - m_Max;
                return true;
            }
            // Too far apart: the error is positive and the impulse may not go below zero, so the
            // row can pull the bodies together but cannot push them apart.
            if (m_MaxEnabled && d > m_Max)
            {
                lower = 0;
                upper = SIMD_INFINITY;
                error = d - m_Max;
                return true;
            }
            // Too close: the error is negative and the impulse may not rise above zero, so the row
            // pushes and cannot pull. At distance 1 with a minimum of 3 the error is -2.
            if (m_MinEnabled && d < m_Min)
            {
                lower = -SIMD_INFINITY;
                upper = 0;
                error = d - m_Min;
                return true;
            }
            return false;
        }

        // PrepareJoints refreshes the pivots through ApplyFrames before each step, since a moved
        // centre of mass changes them.
        btVector3 m_PivotA;
        btVector3 m_PivotB;
        btScalar m_Min = 0;
        btScalar m_Max = 0;
        bool m_MinEnabled = false;
        bool m_MaxEnabled = false;
        bool m_Spring = false;
        // Written by getInfo1 and read by getInfo2 in the same solver set-up. These four are a
        // scratch result, not settings.
        bool m_Row = false;
        btScalar m_Lower = 0;
        btScalar m_Upper = 0;
        btScalar m_Error = 0;
    };

    // Soft rows as implicit springs: for stiffness k and damping c over a step h, the row's error reduction and
    // constraint force mixing.
    void JointSpringRow(btScalar h, btScalar k, btScalar c, btScalar& erp, btScalar& cfm)
    {
        // Example: h = 0.02, k = 1000, c = 10 gives h * k + c = 30, so erp = 20 / 30 = 0.667 and
        // cfm = 1 / (0.02 * 30) = 1.667. With k and c both zero the two results are zero, which
        // describes a rigid row and not an absent one, so callers must sort that case out
        // themselves.
        const btScalar denominator = h * k + c;
        erp = denominator > 0 ? h * k / denominator : 0;
        cfm = denominator > 0 ? 1 / (h * denominator) : 0;
    }

    // One drive or limit row of ours appended to the six-degree constraint.
    struct KitD6Row
    {
        btVector3 linear;  // along this axis for body B (body A the opposite), or zero
        btVector3 angular; // about this axis for body B (body A the opposite)
        // World-space vectors from each body's centre of mass to its joint frame origin. They
        // matter for linear rows; in an angular row the linear axis is zero and the cross products
        // drop them.
        btVector3 armA, armB;
        btScalar error;    // how far the row's quantity must still move, positive along the axis
        btScalar velocity; // target rate
        btScalar stiffness, damping;
        btScalar lower, upper; // impulse bounds
        // True for a limit without stiffness or damping: the row then uses the solver's own error
        // reduction and stays hard. Drives set it to false.
        bool useSolverErp;
    };

    // The six-degree constraint with rows of ours: an elliptical swing cone and the drives (linear, twist, swing
    // and slerp) as implicit spring-dampers towards the drive pose and velocity. Bullet's own springs settle
    // short of their target, and its swing limits are two independent ranges.
    class KitD6Constraint : public btGeneric6DofSpring2Constraint
    {
    public:
        KitD6Constraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA, const btTransform& frameB)
            : btGeneric6DofSpring2Constraint(a, b, frameA, frameB, RO_XYZ)
        {
        }

        // Bullet's own rows come first and ours follow them, so the base count is remembered as
        // the offset at which getInfo2 starts writing. The rows are built here because their
        // number depends on the current poses.
        void getInfo1(btConstraintInfo1* info) override
        {
            btGeneric6DofSpring2Constraint::getInfo1(info);
            m_BaseRows = info->m_numConstraintRows;
            BuildRows();
            info->m_numConstraintRows += m_RowCount;
        }

        // Relies on the rows and the base count left by the getInfo1 call just before it. The base
        // class fills its own rows first, and ours are written behind them.
        void getInfo2(btConstraintInfo2* info) override
        {
            btGeneric6DofSpring2Constraint::getInfo2(info);
            const btScalar h = 1 / info->fps;
            for (int r = 0; r < m_RowCount; ++r)
            {
                const KitD6Row& row = m_Rows[r];
                // The row arrays are flat, with rowskip scalars from one row to the next. With
                // three base rows, our second row (r = 1) starts at 4 * rowskip.
                const int at = (m_BaseRows + r) * info->rowskip;
                // The row measures B's motion relative to A's along the axis, so A's terms are
                // negated. This is the opposite sign from KitDistanceConstraint, and the row
                // errors and impulse bounds in BuildRows depend on it.
                const btVector3 angularA = -(row.angular + row.armA.cross(row.linear));
                const btVector3 angularB = row.angular + row.armB.cross(row.linear);
                for (int k = 0; k < 3; ++k)
                {
                    info->m_J1linearAxis[at + k] = -row.linear[k];
                    if (info->m_J2linearAxis != nullptr)
                        info->m_J2linearAxis[at + k] = row.linear[k];
                    info->m_J1angularAxis[at + k] = angularA[k];
                    info->m_J2angularAxis[at + k] = angularB[k];
                }
                btScalar erp = info->erp, cfm = 0, velocityShare = 0;
                if (!row.useSolverErp)
                {
                    JointSpringRow(h, row.stiffness, row.damping, erp, cfm);
                    const btScalar denominator = h * row.stiffness + row.damping;
                    // The damping's share of the target speed; together with erp it adds up to
                    // one. For h = 0.02, k = 1000 and c = 10 it is 10 / 30, so a third of the
                    // drive velocity enters the target.
                    velocityShare = denominator > 0 ? row.damping / denominator : 0;
                }
                // Speed the row asks for: part of the remaining error removed in this step, plus
                // the damped share of the target rate. Hard rows have no velocity share, so for
                // them just the error counts.
                btScalar target = info->fps * erp * row.error + velocityShare * row.velocity;
                if (cfm > 0)
                {
                    // The soft row's solution (J v + cfm lambda = target) as a hard target for Bullet's solver,
                    // whose own mixing is unstable for soft rows on light bodies.
                    const btScalar inverseMass = EffectiveInverseMass(row.linear, angularA, angularB);
                    // The row's present speed, J v, with the same signs as the Jacobian entries
                    // written above.
                    const btScalar current = -row.linear.dot(m_rbA.getLinearVelocity()) +
                                             angularA.dot(m_rbA.getAngularVelocity()) +
                                             row.linear.dot(m_rbB.getLinearVelocity()) +
                                             angularB.dot(m_rbB.getAngularVelocity());
                    // Moves from the current speed towards the target by the fraction a soft row
                    // would reach. With target 3.33, current 0, inverse mass 1 and cfm 1.667 the
                    // result is 3.33 / 2.667 = 1.25, the same speed an implicit spring of k = 1000
                    // and c = 10 gives a unit mass stretched by 0.1 at h = 0.02.
                    target = current + (target - current) * inverseMass / (inverseMass + cfm);
                }
                info->m_constraintError[at] = target;
                // The softness is already worked into the target, so passing the mixing on as well
                // would soften the row twice.
                info->cfm[at] = 0;
                info->m_lowerLimit[at] = row.lower;
                info->m_upperLimit[at] = row.upper;
            }
        }

        // J M^-1 J^T of a row.
        btScalar EffectiveInverseMass(const btVector3& linear, const btVector3& angularA, const btVector3& angularB) const
        {
            // The change in the row's speed per unit of impulse. Bodies with no inverse mass or
            // inertia add nothing to it.
            const btScalar sum = linear.length2() * (m_rbA.getInvMass() + m_rbB.getInvMass()) +
                                 angularA.dot(m_rbA.getInvInertiaTensorWorld() * angularA) +
                                 angularB.dot(m_rbB.getInvInertiaTensorWorld() * angularB);
            // The fallback of 1 covers a pair that the row cannot move at all, and keeps the
            // division in getInfo2 and its result well defined.
            return sum > SIMD_EPSILON ? sum : 1;
        }

        // The rows for the bodies' current poses.
        void BuildRows()
        {
            // Rows are rebuilt from nothing at each set-up, since limits come and go with the
            // poses.
            m_RowCount = 0;
            const btTransform frameA = m_rbA.getCenterOfMassTransform() * getFrameOffsetA();
            const btTransform frameB = m_rbB.getCenterOfMassTransform() * getFrameOffsetB();
            const btMatrix3x3& basis = frameA.getBasis();
            // Frame B's rotation as seen from frame A. The errors below are therefore in A's axes,
            // and the columns of basis turn them into world axes.
            const btQuaternion relative = frameA.getRotation().inverse() * frameB.getRotation();
            const btVector3 armA = frameA.getOrigin() - m_rbA.getCenterOfMassPosition();
            const btVector3 armB = frameB.getOrigin() - m_rbB.getCenterOfMassPosition();
            // Position of B's origin along A's axes; the linear limits and drives compare it axis
            // by axis.
            const btVector3 offset = frameA.getBasis().transpose() * (frameB.getOrigin() - frameA.getOrigin());

            // Twist about X, and the swing that is left.
            btQuaternion twist(relative.x(), 0, 0, relative.w());
            // A swing of a full half turn leaves x and w both zero, so no twist can be read from
            // it. The identity is used then, and the whole rotation counts as swing.
            const btScalar twistLength = twist.length();
            twist = twistLength > SIMD_EPSILON ? twist / twistLength : btQuaternion::getIdentity();
            // From relative = swing * twist. Removing the twist on the right leaves a rotation
            // whose x component is zero, so y and z alone give the swing axis.
            btQuaternion swing = relative * twist.inverse();
            if (swing.w() < 0)
                swing = -swing;

            if (m_ConeActive)
            {
                const btVector3 swingVector(0, swing.y(), swing.z());
                const btScalar sine = swingVector.length();
                // Without a swing there is no axis to divide by, and the cone cannot be exceeded
                // either.
                if (sine > SIMD_EPSILON)
                {
                    const btScalar angle = 2 * btAtan2(sine, swing.w());
                    const btVector3 direction = swingVector / sine;
                    // Radius of the ellipse in the swing's direction. With limits of 0.5 about Y
                    // and 1.0 about Z and a direction of (0.6, 0.8), the terms are 1.2 and 0.8, so
                    // the allowed angle is 1 / sqrt(2.08) = 0.693. A swing purely about Y gets
                    // exactly 0.5.
                    const btScalar dy = direction.y() / m_ConeY, dz = direction.z() / m_ConeZ;
                    const btScalar allowed = 1 / btSqrt(dy * dy + dz * dz);
                    if (angle > allowed)
                    {
                        KitD6Row& row = m_Rows[m_RowCount++];
                        row.linear = btVector3(0, 0, 0);
                        row.angular = basis * direction;
                        row.armA = armA;
                        row.armB = armB;
                        // Negative, as the swing must shrink along its own axis. The upper bound
                        // of zero lets the row turn B back towards the cone but never drive it
                        // further out.
                        row.error = allowed - angle;
                        row.velocity = 0;
                        row.stiffness = m_ConeStiffness;
                        row.damping = m_ConeDamping;
                        row.useSolverErp = m_ConeStiffness <= 0 && m_ConeDamping <= 0;
                        row.lower = -SIMD_INFINITY;
                        row.upper = 0;
                    }
                }
            }

            // Limited linear axes: held within the extent by rows of ours.
            for (int axis = 0; axis < 3; ++axis)
            {
                // Each limited axis is tested by itself, so the permitted region is a box of
                // half-width m_LinearExtent and not a sphere. Nothing is added while the offset is
                // inside it.
                if (!m_LinearLimited[axis] || std::fabs(offset[axis]) <= m_LinearExtent)
                    continue;
                KitD6Row& row = m_Rows[m_RowCount++];
                row.linear = basis.getColumn(axis);
                row.angular = btVector3(0, 0, 0);
                row.armA = armA;
                row.armB = armB;
                const bool beyond = offset[axis] > m_LinearExtent;
                // The error leads back to the nearer face. With an extent of 2, an offset of 2.5
                // gives -0.5 with impulses allowed downwards, and an offset of -2.5 gives +0.5
                // with impulses allowed upwards, so the row cannot hold the body at the face from
                // inside.
                row.error = beyond ? m_LinearExtent - offset[axis] : -m_LinearExtent - offset[axis];
                row.velocity = 0;
                row.stiffness = m_LinearStiffness;
                row.damping = m_LinearDamping;
                row.useSolverErp = m_LinearStiffness <= 0 && m_LinearDamping <= 0;
                row.lower = beyond ? -SIMD_INFINITY : 0;
                row.upper = beyond ? 0 : SIMD_INFINITY;
            }

            // Angular drives: towards the target rotation, expressed in frame A.
            btQuaternion toTarget = m_TargetRotation * relative.inverse();
            // A quaternion and its negative are the same rotation; the one with w at or above zero
            // has an angle of at most pi, so the drive takes the shorter way round.
            if (toTarget.w() < 0)
                toTarget = -toTarget;
            const btScalar errorAngle = toTarget.getAngle();
            const btVector3 rotationError =
                errorAngle > SIMD_EPSILON ? toTarget.getAxis() * errorAngle : btVector3(0, 0, 0);
            // Difference of two twist angles, each of which can reach two pi in size, so it has to
            // be wrapped. A target of 170 degrees with a current twist of -170 gives 340, which
            // wraps to -20: the short way across the half turn.
            btScalar twistError = 2 * btAtan2(m_TargetRotation.x(), m_TargetRotation.w()) -
                                  2 * btAtan2(relative.x(), relative.w());
            while (twistError > SIMD_PI)
                twistError -= SIMD_2_PI;
            while (twistError < -SIMD_PI)
                twistError += SIMD_2_PI;
            for (int axis = 0; axis < 3; ++axis)
            {
                // Drive slot 5 takes over all three angular axes when it is active. Otherwise slot
                // 4 drives the turn about X, and slot 3 serves both Y and Z.
                const D6JointDrive* drive = nullptr;
                if (m_Drives[5] != nullptr)
                    drive = m_Drives[5];
                else if (axis == 0)
                    drive = m_Drives[4];
                else
                    drive = m_Drives[3];
                if (drive == nullptr)
                    continue;
                KitD6Row& row = m_Rows[m_RowCount++];
                row.linear = btVector3(0, 0, 0);
                row.angular = basis.getColumn(axis);
                row.armA = armA;
                row.armB = armB;
                // The separate twist drive uses the pure twist difference, so a swing error does
                // not leak into it. With slot 5 active, the three components of one rotation
                // vector are used, so the body turns about a single axis.
                row.error = (axis == 0 && m_Drives[5] == nullptr) ? twistError : rotationError[axis];
                row.velocity = m_TargetAngularVelocity[axis];
                SetDriveRow(row, *drive);
            }
            // Linear drives: towards the target position of frame B's origin in frame A.
            for (int axis = 0; axis < 3; ++axis)
            {
                if (m_Drives[axis] == nullptr)
                    continue;
                KitD6Row& row = m_Rows[m_RowCount++];
                row.linear = basis.getColumn(axis);
                row.angular = btVector3(0, 0, 0);
                row.armA = armA;
                row.armB = armB;
                // Positive when B's origin still has to move along A's axis, which matches the
                // sign of the Jacobian in getInfo2.
                row.error = m_TargetPosition[axis] - offset[axis];
                row.velocity = m_TargetLinearVelocity[axis];
                SetDriveRow(row, *m_Drives[axis]);
            }
        }

        void SetDriveRow(KitD6Row& row, const D6JointDrive& drive) const
        {
            row.stiffness = drive.stiffness;
            row.damping = drive.damping;
            row.useSolverErp = false;
            // The solver bounds impulses, so the force limit is multiplied by the step: 100 over
            // 0.02 seconds allows 2. Limits near FLT_MAX are taken as none and become Bullet's
            // infinity without being scaled.
            const btScalar limit = drive.forceLimit >= FLT_MAX / 2 ? SIMD_INFINITY : drive.forceLimit * m_Step;
            row.lower = -limit;
            row.upper = limit;
        }

        // Replaced by D6JointImpl::PreStep before the solver runs; SetDriveRow needs the real step
        // to turn forces into impulses.
        btScalar m_Step = 0.02f;
        int m_BaseRows = 0;
        int m_RowCount = 0;
        // BuildRows adds at most ten rows: one for the cone, three for linear limits, three for
        // angular drives and three for linear drives. A new kind of row must still fit, because
        // the index is not checked when it is added.
        KitD6Row m_Rows[13];
        bool m_LinearLimited[3] = { false, false, false };
        btScalar m_LinearExtent = 0, m_LinearStiffness = 0, m_LinearDamping = 0;
        bool m_ConeActive = false;
        btScalar m_ConeY = 1, m_ConeZ = 1, m_ConeStiffness = 0, m_ConeDamping = 0;
        // These point into the owning joint's drive array and own nothing. An inactive drive is
        // null, and D6JointImpl::ApplySettings decides which are active.
        const D6JointDrive* m_Drives[6] = {}; // active drives only
        btQuaternion m_TargetRotation = btQuaternion::getIdentity();
        btVector3 m_TargetPosition = btVector3(0, 0, 0);
        btVector3 m_TargetLinearVelocity = btVector3(0, 0, 0);
        btVector3 m_TargetAngularVelocity = btVector3(0, 0, 0);
    };

    // Joins a public joint interface to the shared JointData state and forwards the calls common
    // to the joint types. A concrete joint adds its settings and the hooks that JointData calls:
    // BuildConstraint, ApplyFrames, ApplySettings and, where needed, PreStep.
    template<class Interface, JointType kType>
    class JointImpl : public Interface, public JointData
    {
    public:
        // Does not bind the joint: BuildConstraint is implemented in the class derived from this
        // one, which is not constructed yet. CreateJointOf binds once the whole object exists.
        JointImpl(PhysicsImpl* physics, ActorData* a0, const Pose& f0, ActorData* a1, const Pose& f1)
            : JointData(physics, this, a0, f0, a1, f1)
        {
        }
        // Destroys this object unless the scene is simulating, so the caller must not use the
        // pointer after a successful release.
        void release() override { ReleaseJoint(); }
        JointType getType() const override { return kType; }
        void setActors(RigidActor* actor0, RigidActor* actor1) override { SetActors(actor0, actor1); }
        // A null result means that side is attached to the world, or that its actor has been
        // detached.
        void getActors(RigidActor*& actor0, RigidActor*& actor1) const override
        {
            actor0 = m_Actors[0] != nullptr ? m_Actors[0]->m_Self : nullptr;
            actor1 = m_Actors[1] != nullptr ? m_Actors[1]->m_Self : nullptr;
        }
        void setLocalPose(uint32_t index, const Pose& pose) override { SetLocalPose(index, pose); }
        // An index above zero reads the second frame, so no index reaches outside the array.
        // SetLocalPose is stricter and reports an index above 1.
        Pose getLocalPose(uint32_t index) const override { return m_Frames[index > 0 ? 1 : 0]; }
        void setBreakForce(float force, float torque) override { SetBreakForce(force, torque); }
        void getBreakForce(float& force, float& torque) const override
        {
            force = m_BreakForce;
            torque = m_BreakTorque;
        }
        void setConstraintFlag(ConstraintFlag flag, bool value) override { SetConstraintFlag(flag, value); }
        ConstraintFlags getConstraintFlags() const override
        {
            // The detached state is held in its own bool and merged in here, so it is not part of
            // the stored flags.
            return m_Detached ? (m_Flags | eCONSTRAINT_DETACHED) : m_Flags;
        }
        void setMinResponseThreshold(float threshold) override
        {
            StoreNonNegative(m_MinResponseThreshold, threshold, "Joint::setMinResponseThreshold: invalid value");
        }
        float getMinResponseThreshold() const override { return m_MinResponseThreshold; }
        void getForce(Vector3f& force, Vector3f& torque) const override { GetForce(force, torque); }
    };

    // The settings live in the joint and not in the Bullet hinge, because the hinge is destroyed
    // and rebuilt whenever the joint is bound again. ApplySettings copies limits into it, and
    // PreStep handles the motor.
    class RevoluteJointImpl : public JointImpl<RevoluteJoint, JointType::eREVOLUTE>
    {
    public:
        using JointImpl::JointImpl;

        void setLimit(const JointAngularLimitPair& limit) override
        {
            if (StoreChecked(m_Limit, limit, !limit.isValid(), "RevoluteJoint::setLimit: invalid limit"))
                ApplySettings();
        }
        JointAngularLimitPair getLimit() const override { return m_Limit; }
        void setDriveVelocity(float velocity) override
        {
            // Needs no ApplySettings, because PreStep reads the velocity and the force limit
            // afresh for every step.
            StoreChecked(m_DriveVelocity, velocity, !JointNumberIsValid(velocity),
                         "RevoluteJoint::setDriveVelocity: invalid value");
        }
        float getDriveVelocity() const override { return m_DriveVelocity; }
        void setDriveForceLimit(float limit) override
        {
            // Tests for NaN instead of finiteness, so an infinite limit is accepted along with the
            // default of FLT_MAX.
            StoreChecked(m_DriveForceLimit, limit, std::isnan(limit) || limit < 0.0f,
                         "RevoluteJoint::setDriveForceLimit: invalid value");
        }
        float getDriveForceLimit() const override { return m_DriveForceLimit; }
        void setRevoluteJointFlag(RevoluteJointFlag flag, bool value) override
        {
            m_RevoluteFlags = value ? (m_RevoluteFlags | flag) : (m_RevoluteFlags & ~(uint32_t)flag);
            ApplySettings();
        }
        uint32_t getRevoluteJointFlags() const override { return m_RevoluteFlags; }
        // Computed from the actors' poses and the local frames, so it also works while no
        // constraint exists. It is the turn of actor 1's frame about X as seen from actor 0's.
        float getAngle() const override { return TwistOf(RelativeFramePose().q); }

        btTypedConstraint* BuildConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                           const btTransform& frameB) override
        {
            return KitNew<btHingeConstraint>(a, b, HingeFrame(frameA), HingeFrame(frameB));
        }
        void ApplyFrames() override
        {
            if (m_Constraint != nullptr)
                static_cast<btHingeConstraint*>(m_Constraint)
                    ->setFrames(HingeFrame(BulletFrame(0)), HingeFrame(BulletFrame(1)));
        }
        // Does nothing while unbound; Bind calls it again after building a hinge. The sign change
        // also swaps the ends, so a range of -0.2 to 1.0 becomes -1.0 to 0.2. A lower limit above
        // the upper one, as in (1, -1), tells Bullet that the hinge is free.
        void ApplySettings() override
        {
            btHingeConstraint* hinge = static_cast<btHingeConstraint*>(m_Constraint);
            if (hinge == nullptr)
                return;
            // Bullet's hinge angle is actor 0's frame relative to actor 1's: ours with the sign turned.
            if (m_RevoluteFlags & eREVOLUTE_LIMIT_ENABLED)
                hinge->setLimit(-m_Limit.upper, -m_Limit.lower, 0.9f, 0.3f, 1.0f);
            else
                hinge->setLimit(1.0f, -1.0f);
            // Just the switching off happens here. An enabled drive is started by PreStep, which
            // knows the step length.
            if (!(m_RevoluteFlags & eREVOLUTE_DRIVE_ENABLED))
                hinge->enableMotor(false);
        }
        void PreStep(float dt) override
        {
            btHingeConstraint* hinge = static_cast<btHingeConstraint*>(m_Constraint);
            if (hinge == nullptr || !(m_RevoluteFlags & eREVOLUTE_DRIVE_ENABLED))
                return;
            // Bullet's motor speed, like ours, is body A's (actor 0's) relative to body B's.
            const btScalar target = m_DriveVelocity;
            bool drive = true;
            if (m_RevoluteFlags & eREVOLUTE_DRIVE_FREESPIN)
            {
                // Column 2 of the hinge frame is its Z axis, the one Bullet turns about, brought
                // into world space by body A's rotation.
                const btVector3 axis = hinge->getRigidBodyA().getCenterOfMassTransform().getBasis() *
                                       hinge->getAFrame().getBasis().getColumn(2);
                // Relative spin about that axis. With a target of 5, a speed of 3 leaves the motor
                // on, while a speed of 7 switches it off for this step so that the joint coasts.
                const btScalar speed =
                    (hinge->getRigidBodyA().getAngularVelocity() - hinge->getRigidBodyB().getAngularVelocity()).dot(axis);
                // Already turning at least as fast in the drive's direction: no braking.
                drive = target >= 0 ? speed < target : speed > target;
            }
            // The motor bound is an impulse, so the force limit is scaled by the step. Calling
            // this each step also turns the motor back on after a coasting step.
            hinge->enableAngularMotor(drive, target, m_DriveForceLimit * dt);
        }

        JointAngularLimitPair m_Limit = JointAngularLimitPair(-kJointPi * 0.5f, kJointPi * 0.5f);
        float m_DriveVelocity = 0.0f;
        float m_DriveForceLimit = FLT_MAX;
        uint32_t m_RevoluteFlags = 0;
    };

    // Holds both frames together in position and rotation. It has no limits or drives of its own,
    // so ApplySettings has nothing to copy.
    class FixedJointImpl : public JointImpl<FixedJoint, JointType::eFIXED>
    {
    public:
        using JointImpl::JointImpl;
        btTypedConstraint* BuildConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                           const btTransform& frameB) override
        {
            return KitNew<btFixedConstraint>(a, b, frameA, frameB);
        }
        void ApplyFrames() override
        {
            if (m_Constraint != nullptr)
                static_cast<btFixedConstraint*>(m_Constraint)->setFrames(BulletFrame(0), BulletFrame(1));
        }
        void ApplySettings() override {}
    };

    // Works in two ways. Without the spring flag, KitDistanceConstraint gives the solver a row
    // that enforces the range; with it, the constraint stays in the world without a row, and
    // PreStep applies spring forces.
    class DistanceJointImpl : public JointImpl<DistanceJoint, JointType::eDISTANCE>
    {
    public:
        using JointImpl::JointImpl;

        void setMinDistance(float distance) override
        {
            if (StoreNonNegative(m_Min, distance, "DistanceJoint::setMinDistance: invalid value"))
                ApplySettings();
        }
        float getMinDistance() const override { return m_Min; }
        void setMaxDistance(float distance) override
        {
            if (StoreNonNegative(m_Max, distance, "DistanceJoint::setMaxDistance: invalid value"))
                ApplySettings();
        }
        float getMaxDistance() const override { return m_Max; }
        void setStiffness(float stiffness) override
        {
            // Stored and nothing more: PreStep reads stiffness and damping from the joint itself,
            // whereas the range and the flags are copied into the constraint.
            StoreNonNegative(m_Stiffness, stiffness, "DistanceJoint::setStiffness: invalid value");
        }
        float getStiffness() const override { return m_Stiffness; }
        void setDamping(float damping) override
        {
            StoreNonNegative(m_Damping, damping, "DistanceJoint::setDamping: invalid value");
        }
        float getDamping() const override { return m_Damping; }
        void setDistanceJointFlag(DistanceJointFlag flag, bool value) override
        {
            setDistanceJointFlags(value ? (m_DistanceFlags | flag) : (m_DistanceFlags & ~(uint32_t)flag));
        }
        void setDistanceJointFlags(uint32_t flags) override
        {
            // Drops bits other than the three known flags, so getDistanceJointFlags can return
            // something different from what was passed in.
            m_DistanceFlags = flags & (eDISTANCE_MAX_ENABLED | eDISTANCE_MIN_ENABLED | eDISTANCE_SPRING_ENABLED);
            ApplySettings();
        }
        uint32_t getDistanceJointFlags() const override { return m_DistanceFlags; }
        float getDistance() const override
        {
            return Magnitude(WorldFrame(1).p - WorldFrame(0).p);
        }

        btTypedConstraint* BuildConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                           const btTransform& frameB) override
        {
            // A distance depends on the two anchor points alone, so the rotations of the frames
            // are ignored.
            return KitNew<KitDistanceConstraint>(a, b, frameA.getOrigin(), frameB.getOrigin());
        }
        void ApplyFrames() override
        {
            if (KitDistanceConstraint* distance = static_cast<KitDistanceConstraint*>(m_Constraint))
            {
                distance->m_PivotA = BulletFrame(0).getOrigin();
                distance->m_PivotB = BulletFrame(1).getOrigin();
            }
        }
        void ApplySettings() override
        {
            if (KitDistanceConstraint* distance = static_cast<KitDistanceConstraint*>(m_Constraint))
            {
                distance->m_Min = m_Min;
                distance->m_Max = m_Max;
                distance->m_MinEnabled = (m_DistanceFlags & eDISTANCE_MIN_ENABLED) != 0;
                distance->m_MaxEnabled = (m_DistanceFlags & eDISTANCE_MAX_ENABLED) != 0;
                distance->m_Spring = (m_DistanceFlags & eDISTANCE_SPRING_ENABLED) != 0;
            }
        }
        // A spring outside the range pulls (or pushes) both bodies along the line between the anchors.
        void PreStep(float) override
        {
            KitDistanceConstraint* distance = static_cast<KitDistanceConstraint*>(m_Constraint);
            // The enabled test matters because these forces bypass the solver: a broken joint has
            // its constraint disabled, and without the test its spring would go on pulling.
            if (distance == nullptr || !distance->m_Spring || !distance->isEnabled())
                return;
            btRigidBody& a = distance->getRigidBodyA();
            btRigidBody& b = distance->getRigidBodyB();
            const btVector3 ra = a.getCenterOfMassTransform().getBasis() * distance->m_PivotA;
            const btVector3 rb = b.getCenterOfMassTransform().getBasis() * distance->m_PivotB;
            btVector3 n = (b.getCenterOfMassPosition() + rb) - (a.getCenterOfMassPosition() + ra);
            const btScalar d = n.length();
            // Coincident anchors give no direction to push along, so no force is applied in that
            // step.
            if (d <= SIMD_EPSILON)
                return;
            n /= d;
            // Positive beyond the maximum, negative below the minimum. Inside the range the method
            // returns early, so the damping does not act there either.
            btScalar stretch = 0;
            if (distance->m_MaxEnabled && d > m_Max)
                stretch = d - m_Max;
            else if (distance->m_MinEnabled && d < m_Min)
                stretch = d - m_Min;
            else
                return;
            // Speed at which the anchors move apart along the line, including the part that comes
            // from the bodies' spin.
            const btScalar speed = (b.getVelocityInLocalPoint(rb) - a.getVelocityInLocalPoint(ra)).dot(n);
            // Force on A, towards B when positive. With stiffness 100, damping 10, a stretch of
            // 0.5 and anchors closing at 1 unit per second it is 50 - 10 = 40.
            const btVector3 pull = n * (m_Stiffness * stretch + m_Damping * speed);
            // Bodies without inverse mass cannot be moved by a force. The others are activated
            // too, since a sleeping body would not respond to the spring.
            if (a.getInvMass() > 0)
            {
                a.applyForce(pull, ra);
                a.activate();
            }
            if (b.getInvMass() > 0)
            {
                b.applyForce(-pull, rb);
                b.activate();
            }
        }

        float m_Min = 0.0f;
        float m_Max = 0.0f;
        float m_Stiffness = 0.0f;
        float m_Damping = 0.0f;
        // With the maximum enabled and zero by default, a new joint pulls its two anchors together
        // until a distance or other flags are set.
        uint32_t m_DistanceFlags = eDISTANCE_MAX_ENABLED;
    };

    class D6JointImpl : public JointImpl<D6Joint, JointType::eD6>
    {
    public:
        using JointImpl::JointImpl;

        // Axes 0 to 2 are linear, 3 is the twist about X, and 4 and 5 are the swings about Y and
        // Z. Both numbers are checked first because the axis indexes m_Motions.
        void setMotion(D6Axis axis, D6Motion motion) override
        {
            const int index = (int)axis;
            if (index < 0 || index > 5 || (int)motion < 0 || (int)motion > 2)
            {
                ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "D6Joint::setMotion: invalid axis %d or motion %d",
                            index, (int)motion);
                return;
            }
            m_Motions[index] = motion;
            ApplySettings();
        }
        D6Motion getMotion(D6Axis axis) const override { return m_Motions[(int)axis]; }
        void setTwistLimit(const JointAngularLimitPair& limit) override
        {
            if (StoreChecked(m_TwistLimit, limit, !limit.isValid(), "D6Joint::setTwistLimit: invalid limit"))
                ApplySettings();
        }
        JointAngularLimitPair getTwistLimit() const override { return m_TwistLimit; }
        void setLinearLimit(const JointLinearLimit& limit) override
        {
            if (StoreChecked(m_LinearLimit, limit, !limit.isValid(), "D6Joint::setLinearLimit: invalid limit"))
                ApplySettings();
        }
        JointLinearLimit getLinearLimit() const override { return m_LinearLimit; }
        void setSwingLimit(const JointLimitCone& limit) override
        {
            if (StoreChecked(m_SwingLimit, limit, !limit.isValid(), "D6Joint::setSwingLimit: invalid limit"))
                ApplySettings();
        }
        JointLimitCone getSwingLimit() const override { return m_SwingLimit; }
        void setDrive(D6Drive index, const D6JointDrive& drive) override
        {
            if (StoreChecked(m_Drives[(int)index], drive, (int)index < 0 || (int)index > 5 || !drive.isValid(),
                             "D6Joint::setDrive: invalid drive"))
                ApplySettings();
        }
        D6JointDrive getDrive(D6Drive index) const override { return m_Drives[(int)index]; }
        void setDrivePosition(const Pose& pose) override
        {
            if (StoreChecked(m_DrivePosition, pose, !pose.isValid(), "D6Joint::setDrivePosition: invalid pose"))
                ApplySettings();
        }
        Pose getDrivePosition() const override { return m_DrivePosition; }
        void setDriveVelocity(const Vector3f& linear, const Vector3f& angular) override
        {
            // Both vectors are checked before either is stored, so a bad one cannot leave the pair
            // half updated.
            if (!IsFinite(linear) || !IsFinite(angular))
            {
                ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "D6Joint::setDriveVelocity: invalid velocity");
                return;
            }
            m_DriveLinearVelocity = linear;
            m_DriveAngularVelocity = angular;
            ApplySettings();
        }
        void getDriveVelocity(Vector3f& linear, Vector3f& angular) const override
        {
            linear = m_DriveLinearVelocity;
            angular = m_DriveAngularVelocity;
        }
        void setProjectionLinearTolerance(float tolerance) override
        {
            StoreNonNegative(m_ProjectionLinear, tolerance, "D6Joint::setProjectionLinearTolerance: invalid");
        }
        float getProjectionLinearTolerance() const override { return m_ProjectionLinear; }
        void setProjectionAngularTolerance(float tolerance) override
        {
            StoreNonNegative(m_ProjectionAngular, tolerance, "D6Joint::setProjectionAngularTolerance: invalid");
        }
        float getProjectionAngularTolerance() const override { return m_ProjectionAngular; }
        float getTwist() const override { return TwistOf(RelativeFramePose().q); }

        btTypedConstraint* BuildConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                           const btTransform& frameB) override
        {
            return KitNew<KitD6Constraint>(a, b, frameA, frameB);
        }
        void ApplyFrames() override
        {
            if (m_Constraint != nullptr)
                static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint)->setFrames(BulletFrame(0), BulletFrame(1));
        }
        void ApplySettings() override
        {
            KitD6Constraint* d6 = static_cast<KitD6Constraint*>(m_Constraint);
            if (d6 == nullptr)
                return;
            // Linear axes and twist through Bullet's ranges; swings limited by our cone.
            for (int i = 0; i < 6; ++i)
            {
                // Equal bounds lock an axis in Bullet and a lower bound above the upper one frees
                // it. Limited linear and swing axes are freed as well, because BuildRows limits
                // them with its own rows; leaving them at 0, 0 would lock them. The twist is the
                // one limited axis that keeps a Bullet range.
                btScalar low = 0, high = 0;
                if (m_Motions[i] == D6Motion::eFREE || (m_Motions[i] == D6Motion::eLIMITED && i != 3))
                {
                    low = 1;
                    high = -1;
                }
                else if (m_Motions[i] == D6Motion::eLIMITED && i == 3)
                {
                    low = m_TwistLimit.lower;
                    high = m_TwistLimit.upper;
                }
                d6->setLimit(i, low, high);
            }
            for (int i = 0; i < 3; ++i)
                d6->m_LinearLimited[i] = m_Motions[i] == D6Motion::eLIMITED;
            d6->m_LinearExtent = m_LinearLimit.value;
            d6->m_LinearStiffness = m_LinearLimit.stiffness;
            d6->m_LinearDamping = m_LinearLimit.damping;
            // A single cone row deals with both swings, so one limited swing is enough to switch
            // it on.
            d6->m_ConeActive =
                m_Motions[4] == D6Motion::eLIMITED || m_Motions[5] == D6Motion::eLIMITED;
            d6->m_ConeY = m_Motions[4] == D6Motion::eLIMITED ? m_SwingLimit.yAngle : 1e-3f;
            d6->m_ConeZ = m_Motions[5] == D6Motion::eLIMITED ? m_SwingLimit.zAngle : 1e-3f;
            d6->m_ConeStiffness = m_SwingLimit.stiffness;
            d6->m_ConeDamping = m_SwingLimit.damping;
            for (int i = 0; i < 6; ++i)
            {
                // A drive without stiffness and damping must be left out. JointSpringRow would
                // give it zero erp and zero cfm, a hard row with a target speed of zero that
                // brakes the axis. The pointer refers to the joint's own array element, not to a
                // copy.
                const D6JointDrive& drive = m_Drives[i];
                d6->m_Drives[i] = drive.stiffness > 0.0f || drive.damping > 0.0f ? &drive : nullptr;
            }
            d6->m_TargetRotation = ToBt(m_DrivePosition.q);
            d6->m_TargetPosition = ToBt(m_DrivePosition.p);
            d6->m_TargetLinearVelocity = ToBt(m_DriveLinearVelocity);
            d6->m_TargetAngularVelocity = ToBt(m_DriveAngularVelocity);
        }
        // Runs after PrepareJoints has made sure that a constraint exists, which is why the
        // pointer is used without a test. Just the twist needs soft-limit parameters here; the
        // cone and the linear limits carry their stiffness in their own rows.
        void PreStep(float dt) override
        {
            KitD6Constraint* d6 = static_cast<KitD6Constraint*>(m_Constraint);
            d6->m_Step = dt;
            // Soft limits: stiffness and damping as the rows' error reduction and mixing.
            // (Bullet mixes a row's cfm scaled by its effective mass.)
            btScalar erp, cfm;
            const btRigidBody& a = d6->getRigidBodyA();
            const btRigidBody& b = d6->getRigidBodyB();
            const btVector3 axis = a.getCenterOfMassTransform().getBasis() * BulletFrame(0).getBasis().getColumn(0);
            // Despite its name this is an inverse: the relative spin that a unit impulse about the
            // twist axis gives. The floor keeps the division below defined when neither body can
            // turn.
            const btScalar angularMass = std::max<btScalar>(
                axis.dot(a.getInvInertiaTensorWorld() * axis) + axis.dot(b.getInvInertiaTensorWorld() * axis),
                SIMD_EPSILON);
            JointSpringRow(dt, m_TwistLimit.stiffness, m_TwistLimit.damping, erp, cfm);
            const bool softTwist = m_TwistLimit.stiffness > 0.0f || m_TwistLimit.damping > 0.0f;
            d6->setParam(BT_CONSTRAINT_STOP_ERP, softTwist ? erp : 0.2f, 3);
            // Dividing by the inverse inertia cancels the scaling Bullet applies: a cfm of 1.667
            // with a value of 10 passes 0.1667. The cap of 0.9 holds for very soft limits, and a
            // limit without stiffness or damping gets zero mixing and an erp of 0.2.
            d6->setParam(BT_CONSTRAINT_STOP_CFM, softTwist ? std::min<btScalar>(cfm / angularMass, 0.9f) : 0.0f, 3);
        }

        // With all six axes locked, a new joint behaves like a fixed one until setMotion opens
        // some of them.
        D6Motion m_Motions[6] = { D6Motion::eLOCKED, D6Motion::eLOCKED, D6Motion::eLOCKED,
                                  D6Motion::eLOCKED, D6Motion::eLOCKED, D6Motion::eLOCKED };
        JointAngularLimitPair m_TwistLimit = JointAngularLimitPair(-kJointPi * 0.5f, kJointPi * 0.5f);
        JointLinearLimit m_LinearLimit = JointLinearLimit(FLT_MAX / 4);
        JointLimitCone m_SwingLimit = JointLimitCone(kJointPi * 0.5f, kJointPi * 0.5f);
        D6JointDrive m_Drives[6];
        Pose m_DrivePosition;
        Vector3f m_DriveLinearVelocity = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f m_DriveAngularVelocity = Vector3f(0.0f, 0.0f, 0.0f);
        float m_ProjectionLinear = 1e10f;
        float m_ProjectionAngular = kJointPi;
    };

    template<class Impl>
    Impl* CreateJointOf(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                        const Pose& frame1, const char* name)
    {
        // One side may be null, meaning the world, but not both, since nothing would be left to
        // join. An actor cannot be joined to itself.
        if ((actor0 == nullptr && actor1 == nullptr) || actor0 == actor1 || !frame0.isValid() || !frame1.isValid())
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "%s: invalid actors or frames", name);
            return nullptr;
        }
        Impl* joint = KitNew<Impl>(static_cast<PhysicsImpl*>(&physics), KitActorOf(actor0), frame0,
                                   KitActorOf(actor1), frame1);
        // Binding has to wait until the constructor has finished, because it calls the virtual
        // BuildConstraint. If the actors are not in a scene yet, the joint is still returned
        // unbound, and PrepareJoints binds it later.
        if (joint != nullptr)
            joint->Bind();
        return joint;
    }
} // namespace

// Enters the joint in each actor's list and in the physics-wide list. The destructor removes it
// from both kinds, and SetActors keeps the actor lists in step.
JointData::JointData(PhysicsImpl* physics, Joint* self, ActorData* actor0, const Pose& frame0, ActorData* actor1,
                     const Pose& frame1)
    : m_Physics(physics), m_Self(self), m_Actors{ actor0, actor1 }, m_Frames{ frame0, frame1 }
{
    for (ActorData* actor : m_Actors)
        if (actor != nullptr)
            actor->m_Joints.push_back(this);
    m_Physics->m_Joints.push_back(this);
}

JointData::~JointData()
{
    // The constraint goes first, while the scene and the bodies it refers to are still reachable
    // through this object.
    Unbind();
    for (ActorData* actor : m_Actors)
        if (actor != nullptr)
            actor->m_Joints.erase(std::remove(actor->m_Joints.begin(), actor->m_Joints.end(), this),
                                  actor->m_Joints.end());
    KitVector<JointData*>& all = m_Physics->m_Joints;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void JointData::ReleaseJoint()
{
    // The world may be using the constraint during a step, so a release in that time is refused
    // and the joint stays alive.
    if (m_Scene != nullptr && m_Scene->IsSimulating())
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Joint::release: not while simulating");
        return;
    }
    // Wakes the joined bodies, as a lost joint changes their motion.
    for (ActorData* actor : m_Actors)
        if (actor != nullptr && !actor->IsStatic() && actor->m_Scene != nullptr && !actor->IsKinematic())
            actor->WakeUpInternal();
    // JointData is not the first base of the joint classes, so this can differ from the address
    // that was allocated. The cast to void* finds the start of the whole object, and it has to run
    // before the destructor, while the dynamic type is still known.
    void* memory = dynamic_cast<void*>(this);
    this->~JointData();
    KitFree(memory);
}

// Scene in which the joint should be bound now, or null. Every non-null actor must be in the same
// scene and at least one must be non-static; a static body joined to the world gives null, as
// there is nothing to move. Kinematic actors count as moving.
SceneImpl* JointData::TargetScene() const
{
    if (m_Detached)
        return nullptr;
    SceneImpl* scene = nullptr;
    bool moves = false;
    for (const ActorData* actor : m_Actors)
    {
        if (actor == nullptr)
            continue;
        if (actor->m_Scene == nullptr || (scene != nullptr && scene != actor->m_Scene))
            return nullptr;
        scene = actor->m_Scene;
        moves = moves || !actor->IsStatic();
    }
    return moves ? scene : nullptr;
}

// The order of the two actors does not matter, since a colliding pair can arrive either way round.
bool JointData::IsJoining(const ActorData* a, const ActorData* b) const
{
    return (m_Actors[0] == a && m_Actors[1] == b) || (m_Actors[0] == b && m_Actors[1] == a);
}

btRigidBody& JointData::BulletBody(int index) const
{
    return m_Actors[index] != nullptr ? *m_Actors[index]->m_Body : btTypedConstraint::getFixedBody();
}

btTransform JointData::BulletFrame(int index) const
{
    const ActorData* actor = m_Actors[index];
    // The world side uses Bullet's fixed body, which sits at the origin, so the frame is already
    // in world space and passes unchanged.
    if (actor == nullptr)
        return ToBt(m_Frames[index]);
    // Joint frames are given relative to the actor, while a Bullet body has its origin at the
    // centre of mass. With an unrotated centre of mass at (0, 1, 0), a frame at (0, 3, 0) becomes
    // (0, 2, 0).
    return ToBt(actor->m_CMassLocalPose.getInverse().transform(m_Frames[index]));
}

Pose JointData::WorldFrame(int index) const
{
    const ActorData* actor = m_Actors[index];
    return actor != nullptr ? actor->GetGlobalPose().transform(m_Frames[index]) : m_Frames[index];
}

Pose JointData::RelativeFramePose() const
{
    // Actor 1's frame expressed in actor 0's; the revolute angle and the six-degree twist are read
    // from its rotation.
    return WorldFrame(0).getInverse().transform(WorldFrame(1));
}

// Brings the constraint in line with TargetScene and may be called at any time between steps: when
// the joint already sits in the right scene it returns at once, otherwise the old constraint is
// removed before a new one is built.
void JointData::Bind()
{
    SceneImpl* scene = TargetScene();
    if (m_Constraint != nullptr && scene == m_Scene)
        return;
    Unbind();
    // A joint marked as broken gets no new constraint, so moving its actors to another scene does
    // not mend it.
    if (scene == nullptr || (m_Flags & eCONSTRAINT_BROKEN))
        return;
    m_Constraint = BuildConstraint(BulletBody(0), BulletBody(1), BulletFrame(0), BulletFrame(1));
    if (m_Constraint == nullptr)
        return;
    // Bullet writes the applied forces into m_Feedback during the solve. It keeps the pointer, so
    // the joint must outlive the constraint.
    m_Constraint->setJointFeedback(&m_Feedback);
    m_Constraint->enableFeedback(true);
    m_Scene = scene;
    // A new Bullet constraint knows nothing of the joint's limits and flags, so they are copied
    // before the world can solve it.
    ApplySettings();
    // With false, Bullet does not switch off collisions between the two bodies itself. The joint's
    // collision flag answers that question through ActorsJoinedWithoutCollision.
    scene->m_World->addConstraint(m_Constraint, false);
}

void JointData::Unbind()
{
    if (m_Constraint == nullptr)
        return;
    // The world holds a plain pointer to the constraint, so it must be taken out before it is
    // deleted.
    if (m_Scene != nullptr)
        m_Scene->m_World->removeConstraint(m_Constraint);
    // Every Bullet constraint type derives from btTypedConstraint alone, with a virtual destructor.
    KitDelete(m_Constraint);
    m_Constraint = nullptr;
    m_Scene = nullptr;
}

void JointData::DetachActor(ActorData* actor)
{
    // Unbinding comes first because the constraint refers to the actor's body.
    Unbind();
    for (ActorData*& side : m_Actors)
        if (side == actor)
            side = nullptr;
    // Without this mark the emptied side would look like an attachment to the world, and the next
    // PrepareJoints would pin the remaining actor there. SetActors clears it. The departing
    // actor's own joint list is not changed here.
    m_Detached = true;
}

void JointData::SetActors(RigidActor* actor0, RigidActor* actor1)
{
    if ((actor0 == nullptr && actor1 == nullptr) || actor0 == actor1)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Joint::setActors: invalid actors");
        return;
    }
    if (m_Scene != nullptr && m_Scene->IsSimulating())
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Joint::setActors: not while simulating");
        return;
    }
    // The order matters: drop the constraint to the old bodies, leave the old actors' lists, and
    // join the new ones before binding again.
    Unbind();
    for (ActorData* actor : m_Actors)
        if (actor != nullptr)
            actor->m_Joints.erase(std::remove(actor->m_Joints.begin(), actor->m_Joints.end(), this),
                                  actor->m_Joints.end());
    m_Actors[0] = KitActorOf(actor0);
    m_Actors[1] = KitActorOf(actor1);
    for (ActorData* actor : m_Actors)
        if (actor != nullptr)
            actor->m_Joints.push_back(this);
    m_Detached = false;
    Bind();
}

void JointData::SetLocalPose(uint32_t index, const Pose& pose)
{
    if (index > 1 || !pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Joint::setLocalPose: invalid pose");
        return;
    }
    m_Frames[index] = pose;
    // Updates an existing constraint in place and does nothing when there is none, as the frames
    // are read again when one is built.
    ApplyFrames();
}

void JointData::SetBreakForce(float force, float torque)
{
    // Infinity is accepted and makes the joint unbreakable, because no finite force exceeds it.
    if (std::isnan(force) || std::isnan(torque) || force < 0.0f || torque < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Joint::setBreakForce: invalid values");
        return;
    }
    m_BreakForce = force;
    m_BreakTorque = torque;
}

void JointData::SetConstraintFlag(ConstraintFlag flag, bool value)
{
    // These two report state kept by the library: breaking is set by CollectJointBreaks, and
    // detachment follows from the actors.
    if (flag == eCONSTRAINT_BROKEN || flag == eCONSTRAINT_DETACHED)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Joint::setConstraintFlag: the flag is read-only");
        return;
    }
    m_Flags = value ? (m_Flags | flag) : (m_Flags & ~(uint32_t)flag);
}

void JointData::GetForce(Vector3f& force, Vector3f& torque) const
{
    // Values from the last CollectJointBreaks that saw this joint bound, not a fresh computation.
    force = m_LastForce;
    torque = m_LastTorque;
}

// Has to run before the world is stepped. It walks the joints of the whole physics object,
// including those of other scenes, so each one is first matched against this scene.
void SceneImpl::PrepareJoints(float dt)
{
    for (JointData* joint : m_Physics->m_Joints)
    {
        if (joint->TargetScene() != this)
        {
            // The joint was bound here but no longer belongs, for example because an actor left
            // the scene, so its constraint must not take part in the step.
            if (joint->m_Scene == this)
                joint->Unbind();
            continue;
        }
        // Joins up joints created before their actors entered a scene; for one already bound here
        // it returns at once.
        joint->Bind();
        if (joint->m_Constraint == nullptr)
            continue;
        // Centres of mass may have moved since the constraint was built.
        joint->ApplyFrames();
        joint->PreStep(dt);
    }
}

void SceneImpl::CollectJointBreaks(KitVector<ConstraintInfo>& broken)
{
    for (JointData* joint : m_Physics->m_Joints)
    {
        if (joint->m_Scene != this || joint->m_Constraint == nullptr)
            continue;
        // Bullet gives the torque about each body's centre of mass; the joint's own is about its frame's origin.
        const btJointFeedback& feedback = joint->m_Feedback;
        // Side 0 is used when it has an actor. Otherwise side 1 is read and its values are
        // negated, so the stored force has the same direction in either case.
        const int side = joint->m_Actors[0] != nullptr ? 0 : 1;
        const btRigidBody& body = joint->BulletBody(side);
        const btVector3 force = side == 0 ? feedback.m_appliedForceBodyA : feedback.m_appliedForceBodyB;
        const btVector3 torque = side == 0 ? feedback.m_appliedTorqueBodyA : feedback.m_appliedTorqueBodyB;
        const btVector3 anchor = ToBt(joint->WorldFrame(side).p);
        // Moves the torque from the centre of mass to the anchor. A force (0, 10, 0) at an anchor
        // 1 unit along X makes a torque of (0, 0, 10) about the centre; adding (-1, 0, 0) x (0,
        // 10, 0) = (0, 0, -10) leaves zero, so a pure pull at the anchor does not count against
        // the torque limit.
        const btVector3 atFrame = torque + (body.getCenterOfMassPosition() - anchor).cross(force);
        joint->m_LastForce = side == 0 ? FromBt(force) : -FromBt(force);
        joint->m_LastTorque = side == 0 ? FromBt(atFrame) : -FromBt(atFrame);
        // The forces above are stored even for a disabled or broken joint, but such a joint is not
        // reported a second time.
        if (!joint->m_Constraint->isEnabled() || (joint->m_Flags & eCONSTRAINT_BROKEN))
            continue;
        if (Magnitude(joint->m_LastForce) > joint->m_BreakForce || Magnitude(joint->m_LastTorque) > joint->m_BreakTorque)
        {
            // The constraint is disabled and not deleted, because the reported entry carries a
            // pointer to it. Exceeding either limit is enough; a load exactly equal to a limit
            // still holds.
            joint->m_Constraint->setEnabled(false);
            joint->m_Flags |= eCONSTRAINT_BROKEN;
            ConstraintInfo info;
            info.constraint = joint->m_Constraint;
            info.externalReference = joint->m_Self;
            info.type = eCONSTRAINT_EXT_JOINT;
            broken.push_back(info);
        }
    }
}

bool ActorsJoinedWithoutCollision(const ActorData* a, const ActorData* b)
{
    // Looking through one actor's list is enough, since a joint is entered in the lists of both
    // its actors. One intact joint without the collision flag suppresses contact, and a broken
    // joint lets the pair collide again.
    for (const JointData* joint : a->m_Joints)
        if (joint->IsJoining(a, b) && !(joint->m_Flags & eCONSTRAINT_COLLISION_ENABLED) &&
            !(joint->m_Flags & eCONSTRAINT_BROKEN))
            return true;
    return false;
}
} // namespace detail

static const float kJointPiValue = 3.14159265358979323846f;

bool JointAngularLimitPair::isValid() const
{
    // Equal ends are allowed and hold the angle at one value. The finiteness tests come before the
    // comparisons, so NaN is turned away in every field.
    return std::isfinite(lower) && std::isfinite(upper) && lower <= upper && std::isfinite(restitution) &&
           restitution >= 0.0f && restitution <= 1.0f && std::isfinite(bounceThreshold) && bounceThreshold >= 0.0f &&
           std::isfinite(stiffness) && stiffness >= 0.0f && std::isfinite(damping) && damping >= 0.0f &&
           std::isfinite(contactDistance);
}

bool JointLinearLimit::isValid() const
{
    return std::isfinite(value) && value >= 0.0f && std::isfinite(restitution) && restitution >= 0.0f &&
           restitution <= 1.0f && std::isfinite(bounceThreshold) && bounceThreshold >= 0.0f &&
           std::isfinite(stiffness) && stiffness >= 0.0f && std::isfinite(damping) && damping >= 0.0f &&
           std::isfinite(contactDistance);
}

bool JointLimitCone::isValid() const
{
    // The angles must lie strictly between zero and pi. BuildRows divides by them, so a zero would
    // break the ellipse, and a swing angle cannot exceed pi.
    return std::isfinite(yAngle) && std::isfinite(zAngle) && yAngle > 0.0f && yAngle < kJointPiValue &&
           zAngle > 0.0f && zAngle < kJointPiValue && std::isfinite(restitution) && restitution >= 0.0f &&
           restitution <= 1.0f && std::isfinite(bounceThreshold) && bounceThreshold >= 0.0f &&
           std::isfinite(stiffness) && stiffness >= 0.0f && std::isfinite(damping) && damping >= 0.0f &&
           std::isfinite(contactDistance);
}

bool D6JointDrive::isValid() const
{
    // The force limit is tested for NaN alone, so infinity passes; SetDriveRow treats values from
    // FLT_MAX / 2 upwards as no limit.
    return std::isfinite(stiffness) && stiffness >= 0.0f && std::isfinite(damping) && damping >= 0.0f &&
           !std::isnan(forceLimit) && forceLimit >= 0.0f;
}

RevoluteJoint* RevoluteJointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                                   const Pose& frame1)
{
    // Returns null after reporting when the actors or frames are unusable; the name passed on
    // appears in that message. A joint that is returned is given up through its release method.
    return detail::CreateJointOf<detail::RevoluteJointImpl>(physics, actor0, frame0, actor1, frame1,
                                                            "RevoluteJointCreate");
}

FixedJoint* FixedJointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                             const Pose& frame1)
{
    return detail::CreateJointOf<detail::FixedJointImpl>(physics, actor0, frame0, actor1, frame1, "FixedJointCreate");
}

DistanceJoint* DistanceJointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                                   const Pose& frame1)
{
    return detail::CreateJointOf<detail::DistanceJointImpl>(physics, actor0, frame0, actor1, frame1,
                                                            "DistanceJointCreate");
}

D6Joint* D6JointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                       const Pose& frame1)
{
    return detail::CreateJointOf<detail::D6JointImpl>(physics, actor0, frame0, actor1, frame1, "D6JointCreate");
}
} // namespace rbk
