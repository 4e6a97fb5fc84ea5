/*
 * Defines the engine's messages as static objects whose constructors put them on the process-wide
 * list. Each one fixes a name, the options that decide who may receive it and the payload type its
 * handlers must agree with. The ID comes from the rank of the name and not from the position here,
 * so adding a message shifts the IDs of all names sorted after it. Code should therefore refer to
 * the identifier or the name, not to a fixed number.
 */
#include "Runtime/BaseClasses/MessageIdentifiers.h"

#include "Runtime/BaseClasses/ClassIDs.h"

// Defined in this order at static initialisation; the order decides which of two definitions of a name is kept.
namespace
{
// With this bit a class that has only a catch-all counts as handling the message.
const int kScripts = MessageIdentifier::kSendToScripts;
// 1 | 4 = 5: offered to the catch-all, but not for disabled behaviours.
const int kScriptsWhenEnabled = MessageIdentifier::kSendToScripts | MessageIdentifier::kDontSendToDisabledScripts;
// Lacks the script bit, so a catch-all alone does not make a class a receiver; it needs a handler
// registered for the ID.
const int kWhenEnabled = MessageIdentifier::kDontSendToDisabledScripts;
const int kNone = MessageIdentifier::kNoOptions;
const int kOutOfDispatch = MessageIdentifier::kNotDispatched;
}

// The payload is an engine object of this class. A handler registered with another non-zero type
// is logged and left out of the table by MessageHandler::Initialize.
MessageIdentifier kEnterTrigger("OnTriggerEnter", kScripts, ClassID(Collider));
MessageIdentifier kExitTrigger("OnTriggerExit", kScripts, ClassID(Collider));
MessageIdentifier kStayTrigger("OnTriggerStay", kScripts, ClassID(Collider));
// Carries a Collision record, not an engine object, hence a pseudo class ID;
// ConvertContactToBrannoc builds the script object from such a record.
MessageIdentifier kEnterContact("OnCollisionEnter", kScripts, kMessageCollision);
MessageIdentifier kExitContact("OnCollisionExit", kScripts, kMessageCollision);
MessageIdentifier kStayContact("OnCollisionStay", kScripts, kMessageCollision);
// The suffix makes this a separate message with its own ID, and its payload type differs from the
// one without the suffix.
MessageIdentifier kCollisionEnter2D("OnCollisionEnter2D", kScripts, kMessageCollision2D);
MessageIdentifier kCollisionExit2D("OnCollisionExit2D", kScripts, kMessageCollision2D);
MessageIdentifier kCollisionStay2D("OnCollisionStay2D", kScripts, kMessageCollision2D);
MessageIdentifier kTriggerEnter2D("OnTriggerEnter2D", kScripts, ClassID(Collider2D));
MessageIdentifier kTriggerExit2D("OnTriggerExit2D", kScripts, ClassID(Collider2D));
MessageIdentifier kTriggerStay2D("OnTriggerStay2D", kScripts, ClassID(Collider2D));
// The float travels as its bits: 1.0 is stored as 0x3F800000 in the data word and must be read
// with GetFloat, not GetInt.
MessageIdentifier kJointBreak("OnJointBreak", kScripts, kMessageFloat);
MessageIdentifier kTransformChanged("OnTransformChanged", kNone, kMessageInt);
// Parameter 0 means no payload. A handler that declares any non-zero type for such a message is
// refused.
MessageIdentifier kBeforeTransformParentChanged("OnBeforeTransformParentChanged", kScripts, 0);
MessageIdentifier kTransformParentChanged("OnTransformParentChanged", kScripts, 0);
MessageIdentifier kTransformChildrenChanged("OnTransformChildrenChanged", kScripts, 0);
MessageIdentifier kParticleCollisionEvent("OnParticleCollision", kScripts, ClassID(GameObject));
MessageIdentifier kDidModifyValidity("OnDidModifyMeshValidity", kNone, 0);
// Lookup by name uses the string, which here differs in wording from the variable.
MessageIdentifier kDidDeleteMesh("OnDidModifyMeshDelete", kNone, ClassID(Mesh));
MessageIdentifier kDidModifyBounds("OnDidModifyMeshBounds", kNone, 0);
MessageIdentifier kDidModifyMesh("OnDidModifyMesh", kNone, 0);
MessageIdentifier kLayerChanged("OnLayersChanged", kNone, 0);
// Filtered out before numbering, so its ID stays -1: registering a handler with it does nothing,
// and MessageNameToID does not find the name.
MessageIdentifier kDestroyedComponentNotification("OnDestroyedComponent", kOutOfDispatch, 0);
MessageIdentifier kDidAddComponent("OnDidAddComponent", kNone, ClassID(Component));
MessageIdentifier kDidRemoveComponent("OnDidRemoveComponent", kNone, ClassID(Component));
MessageIdentifier kBecameVisible("OnBecameVisible", kScripts, 0);
MessageIdentifier kBecameInvisible("OnBecameInvisible", kScripts, 0);
MessageIdentifier kOnWillRenderObject("OnWillRenderObject", kScriptsWhenEnabled, 0);
MessageIdentifier kPreCull("OnPreCull", kScriptsWhenEnabled, 0);
MessageIdentifier kPostRender("OnPostRender", kScriptsWhenEnabled, 0);
MessageIdentifier kPreRender("OnPreRender", kScriptsWhenEnabled, 0);
// This payload sits in scriptingObjectData instead of the data word, so it is set with
// SetScriptingObject.
MessageIdentifier kControllerColliderHit("OnControllerColliderHit", kScripts, kMessageScriptingObject);
MessageIdentifier kAnimatorMove("OnAnimatorMove", kScriptsWhenEnabled, 0);
// A separate message from the one above: it carries a payload and has no script bit, so only
// classes with their own handler take it.
MessageIdentifier kAnimatorMoveBuiltin("OnAnimatorMoveBuiltin", kNone, kMessageAnimatorRootMotion);
MessageIdentifier kAnimatorIK("OnAnimatorIK", kScriptsWhenEnabled, kMessageInt);
// Uppercase F sorts before O, so this ranks ahead of every name here that begins with On.
MessageIdentifier kForceRecreateCollider("ForceRecreateCollider", kNone, 0);
// The last argument names the script-side type of the integer; the payload itself stays a plain
// kMessageInt.
MessageIdentifier kServerInitialized("OnServerInitialized", kScripts, kMessageInt, "NetworkPlayer");
MessageIdentifier kPlayerConnected("OnPlayerConnected", kScripts, kMessageInt, "NetworkPlayer");
MessageIdentifier kConnectedToServer("OnConnectedToServer", kScripts, 0);
MessageIdentifier kPlayerDisconnected("OnPlayerDisconnected", kScripts, kMessageInt, "NetworkPlayer");
MessageIdentifier kDisconnectedFromServer("OnDisconnectedFromServer", kScripts, kMessageInt, "NetworkDisconnection");
MessageIdentifier kConnectionAttemptFailed("OnFailedToConnect", kScripts, kMessageInt, "NetworkConnectionError");
MessageIdentifier kMasterServerConnectionAttemptFailed("OnFailedToConnectToMasterServer",
                                                       kScripts, kMessageInt, "NetworkConnectionError");
MessageIdentifier kDisconnectedFromMasterServer("OnDisconnectedFromMasterServer",
                                                kScripts, kMessageInt, "NetworkDisconnection");
MessageIdentifier kMasterServerEvent("OnMasterServerEvent", kScripts, kMessageInt, "MasterServerEvent");
MessageIdentifier kLevelWasLoaded("OnLevelWasLoaded", kScripts, kMessageInt);
// Booleans are stored as 1 or 0, and GetBool reads any non-zero low 32 bits as true.
MessageIdentifier kPlayerPause("OnApplicationPause", kScripts, kMessageBool);
MessageIdentifier kPlayerFocus("OnApplicationFocus", kScripts, kMessageBool);
MessageIdentifier kPlayerQuit("OnApplicationQuit", kScripts, 0);
MessageIdentifier kTerrainChanged("OnTerrainChanged", kScripts, kMessageInt, "TerrainChangedFlags");
MessageIdentifier kDidModifyAnimatorController("OnDidModifyAnimatorController", kNone, 0);
MessageIdentifier kDidModifyMotion("OnDidModifyMotion", kNone, 0);
// The only definition here with the disabled-script option but without the script bit.
MessageIdentifier kDidVelocityChange("OnDidVelocityChange", kWhenEnabled, kMessageVelocityChange);
MessageIdentifier kDidModifyAvatar("OnDidModifyAvatar", kNone, 0);
MessageIdentifier kOnRectTransformRemoved("OnRectTransformRemoved", kScripts, 0);
MessageIdentifier kDidModifyAudioMixer("OnDidModifyAudioMixer", kNone, 0);
// The mixer messages use two pseudo types, one for float changes and one for switches. A handler
// declared with the wrong one of the two fails the type check and is left out of the table.
MessageIdentifier kChangeAudioMixerFloat("OnChangeAudioMixerFloat", kNone, kMessageAudioMixerFloat);
MessageIdentifier kChangeAudioMixerMute("OnChangeAudioMixerMute", kNone, kMessageAudioMixerBool);
MessageIdentifier kChangeAudioMixerSolo("OnChangeAudioMixerSolo", kNone, kMessageAudioMixerBool);
MessageIdentifier kChangeAudioMixerBypassGroupEffects("OnChangeAudioMixerBypassGroupEffects",
                                                      kNone, kMessageAudioMixerBool);
MessageIdentifier kChangeAudioMixerBypassSingleEffect("OnChangeAudioMixerBypassSingleEffect",
                                                      kNone, kMessageAudioMixerBool);
MessageIdentifier kOnRectTransformDimensionsChange("OnRectTransformDimensionsChange", kScripts, 0);
MessageIdentifier kMovieEvent("OnMovieEvent", kScripts, kMessageInt);
MessageIdentifier kCanvasGroupChanged("OnCanvasGroupChanged", kScripts, 0);
MessageIdentifier kCanvasHierarchyChanged("OnCanvasHierarchyChanged", kNone, 0);
