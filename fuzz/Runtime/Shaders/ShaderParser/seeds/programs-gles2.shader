0Shader "P" {
SubShader { Pass {
    Program "vp" {
        SubProgram "gles " {
            Keywords { "FOG_ON" "SHADOWS_NATIVE" }
            Bind "vertex" Vertex
            Bind "tangent" ATTR3
            Bind "nosuch" Texcoord0
            Vector 0 [_A]
            Matrix 1 [_M] 3
            MatrixHalf 2 [_MH]
            ConstBuffer "CB" 32
            Vector 2 [_InCB] 2
            ScalarHalf 3 [_H] VectorInt 4 [_VI] 3 ScalarBool 5 [_SB] VectorShort 6 [_VS] 2
            BindCB "CB" 0
            SetBuffer 4 [_Buf]
            SetTexture 0 [_MainTex] 2D 1
            SetTexture [_Other] Cube
            "!!GLES
void main() {}"
        }
        SubProgram "gles3 " { "!!GLES3" }
        SubProgram { "any" }
    }
    Program "vp" { SubProgram "gles " { "second" } }
    Program "fp" { }
    Program "xp" { }
} }
}