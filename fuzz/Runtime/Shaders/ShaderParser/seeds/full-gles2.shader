0Shader "Test/Full" {
Properties {
    [HideInInspector][MyDrawer] _Color ("Main Color", Color) = (1, 0.5, 0.25, 1)
    _Vec ("Vec", Vector) = (1, 2, 3)
    _Four ("Four", Float) = (1, 2, 3, 4)
    _Shine ("Shine", Float) = 0.5
    _Amount ("Amount", Range(0.01, 2)) = 1
    [sRGB] _MainTex ("Base", 2D) = "white" { 3D TexGen SphereMap LightmapMode }
    _Cube ("Cube", Cube) = "" { }
}
Category {
    ZWrite Off
    Blend SrcAlpha OneMinusSrcAlpha
    SubShader {
        Tags { "Queue" = "Transparent" RenderType = Opaque }
        LOD 200
        Cull [_Cull]
        Pass {
            Name "base"
            ZTest Less
            ColorMask RGB
            Lighting On
            SeparateSpecular Off
            AlphaToMask [_A2M]
            AlphaTest Greater 0.5
            Offset 1, [_Units]
            Material { Diffuse [_Color] Ambient (0.1, 0.2, 0.3) Shininess [_Shine] Emission (1,1,1,1) Specular [_S] }
            Fog { Mode Linear Color (1, 1, 1, 1) Density 0.5 Range 10, 20 }
            Stencil { Ref 2 ReadMask [_RM] WriteMask 3 Comp Equal Pass Replace Fail Keep ZFail Invert CompFront Never PassFront IncrSat FailFront DecrSat ZFailFront Zero CompBack Always PassBack Keep FailBack Keep ZFailBack IncrWrap }
            BindChannels { Bind "vertex", vertex Bind "texcoord", texcoord0 Bind "nosuch", attr3 }
            ColorMaterial AmbientAndDiffuse
            BlendOp Max, Min
            GpuProgramID 7
            SetTexture [_MainTex] { combine texture * primary double }
            SetTexture [_Detail] { ConstantColor (1, 0, 0, 1) combine texture * primary, texture Matrix [korva_LightmapMatrix] }
            SetTexture [_A] { combine one - texture alpha lerp(constant) previous quad Matrix [_M] }
            SetTexture [_B] { combine texture * primary +- previous }
            SetTexture [_C] { combine texture dot3rgba previous, texture dot3 primary }
            SetTexture [_Plain]
        }
        GrabPass { "_Grab" Name "grab" Tags { "A" = "B" } }
        UsePass "Other/PASSNAME"
        Pass { }
    }
}
SubShader { Pass { ZTest Off Blend Off Cull Off ZTest On } }
Fallback "Diffuse", 2
Dependency "Base" = "Other/Base"
CustomEditor "MyEditor"
}